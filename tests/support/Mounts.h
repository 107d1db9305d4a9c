// File systems mounted for a test's destination: a small tmpfs (a disk that
// fills up), a FAT image through fusefat, a folder through rclone mount, and
// images of the file systems USB drives come with (FAT, exFAT), each
// through a loop device by the kernel's own driver where it has one, else
// by the FUSE driver Debian has for it (fusefat, exfat-fuse). No NTFS image:
// Debian's ntfs-3g needs fuse3, which cannot be installed beside the fuse
// that fusefat needs; exfat-fuse's mount is a fuseblk one, as ntfs-3g's is.
// Each is unmounted when its ScopedMount goes. Mount() returns an empty
// string once the file system is there, else why it could not be mounted.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace quennet::test {

class ScopedMount {
public:
    enum Kind { kTmpfs, kFusefat, kRclone, kFatImage, kExfatImage };

    // `point` is made when missing; `work` holds the image or folder behind it.
    ScopedMount(Kind kind, std::filesystem::path point, std::filesystem::path work)
        : kind_(kind), point_(std::move(point)), work_(std::move(work)) {}
    ~ScopedMount() { Unmount(); }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    // The driver that holds it now ("vfat", "fuse.fusefat", "fuseblk").
    std::string Type() const {
        std::string out;
        const std::string command = "findmnt -n -o FSTYPE --target " + Quoted(point_);
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[128];
            while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
            ::pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }
    // `size` as mount and truncate take it ("256k", "16M"); `tmpfsOptions`
    // more options for a tmpfs ("nr_inodes=1").
    std::string Mount(const std::string& size = "16M", const std::string& tmpfsOptions = "") {
        std::filesystem::create_directories(point_);
        std::filesystem::create_directories(work_);
        const std::string point = Quoted(point_), log = Quoted(work_ / "mount.log");
        std::string command;
        switch (kind_) {
            case kTmpfs:
                command = "mount -t tmpfs -o size=" + size + (tmpfsOptions.empty() ? "" : "," + tmpfsOptions) +
                          " quennet-test " + point;
                break;
            case kFusefat: {
                const std::string image = Quoted(work_ / "fat.img");
                command = "truncate -s " + size + " " + image + " && mkfs.vfat " + image + " && fusefat -o rw+ " +
                          image + " " + point;
                break;
            }
            case kFatImage:
            case kExfatImage: {
                const char* const format[] = {"mkfs.vfat", "mkfs.exfat"};
                // utf8: names beyond Latin-1 whatever the kernel's default character set (udisks mounts so too).
                const char* const kernel[] = {"vfat -o utf8", "exfat"};
                const char* const fuse[] = {"fusefat -o rw+ \"$image\"", "mount.exfat-fuse \"$device\""};
                const int at = kind_ - kFatImage;
                // exfat-fuse wants a block device: a loop device of ours, detached
                // again when unmounted (loopdevice holds its name).
                command = "image=" + Quoted(work_ / "drive.img") + " && truncate -s " + size + " \"$image\" && " +
                          format[at] + " \"$image\" && { mount -t " + kernel[at] + " -o loop \"$image\" " + point +
                          " || { device=$(losetup -f --show \"$image\") && echo \"$device\" >" +
                          Quoted(work_ / "loopdevice") + " && " + fuse[at] + " " + point + "; }; }";
                break;
            }
            case kRclone:
                command = "rclone mount " + Quoted(work_ / "behind") + " " + point +
                          " --vfs-cache-mode writes --daemon --config " + Quoted(work_ / "rclone.conf") +
                          " --cache-dir " + Quoted(work_ / "cache");
                std::filesystem::create_directories(work_ / "behind");
                break;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0 && (kind_ == kFusefat || kind_ == kRclone))
            return "no /dev/fuse to use here";
        if (std::system(("(" + command + ") >" + log + " 2>&1").c_str()) != 0 || !Mounted()) {
            DetachLoop();
            return "could not mount (" + command + "): " + ReadLog(work_ / "mount.log");
        }
        mounted_ = true;
        return std::string();
    }
    // tmpfs only: mounts it again with other options ("size=4M", "ro"), keeping what it holds.
    bool Remount(const std::string& options) const {
        return std::system(("mount -o remount," + options + " " + Quoted(point_)).c_str()) == 0;
    }
    void Unmount() {
        if (!mounted_) return;
        const std::string point = Quoted(point_);
        const bool image = kind_ == kFatImage || kind_ == kExfatImage;
        const std::string command = kind_ == kTmpfs || image ? "umount -l " + point : "fusermount -u -z " + point;
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return;
        mounted_ = false;
        DetachLoop();
    }
    const std::filesystem::path& point() const { return point_; }

private:
    // The loop device made for a FUSE driver; a busy one goes once its driver lets it go.
    void DetachLoop() const {
        const std::filesystem::path loop = work_ / "loopdevice";
        if (!std::filesystem::exists(loop)) return;
        const std::string command = "losetup -d \"$(cat " + Quoted(loop) + ")\" >/dev/null 2>&1; rm -f " + Quoted(loop);
        if (std::system(command.c_str()) != 0) return;
    }
    static std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
    static std::string ReadLog(const std::filesystem::path& path) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char buffer[512];
            const size_t n = std::fread(buffer, 1, sizeof buffer, f);
            text.assign(buffer, n);
            std::fclose(f);
        }
        return text;
    }
    // Another device than its parent's: the file system is there.
    bool Mounted() const {
        struct stat here {}, parent {};
        for (int i = 0; i < 100; ++i) {
            if (::stat(point_.c_str(), &here) == 0 && ::stat(point_.parent_path().c_str(), &parent) == 0 &&
                here.st_dev != parent.st_dev)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    Kind kind_;
    std::filesystem::path point_;
    std::filesystem::path work_;
    bool mounted_ = false;
};

}  // namespace quennet::test
