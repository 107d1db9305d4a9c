// The names a download takes in its folder: the temporary name it is
// written under and the numbered names that keep it from replacing a file.
// Both stay within the file system's limit of 255 bytes a name, shortening
// the name itself but keeping its end (the extension).
#pragma once

#include <cstddef>
#include <string>

namespace quennet {

constexpr size_t kMaxNameBytes = 255;
constexpr int kMaxNumberedName = 99;

// The name itself, shortened the same way when it is longer than the limit:
// a file or folder is given a name it can have before anything is written.
std::u16string FittingName(const std::u16string& name);
// "name.tmp" for variant 0, "name(1).tmp" ... for the others.
std::u16string TemporaryName(const std::u16string& name, int variant);
// The name with "(number)" inserted before its last four characters:
// "img1(1).jpg", "photo.(1)jpeg"; at the front of shorter names: "(1)ab".
std::u16string NumberedName(const std::u16string& name, int number);

// The name as a drive that takes Windows' names can hold it (FAT, exFAT,
// NTFS): each character they refuse becomes its full-width look-alike
// (" * : < > ? \ | as ＂＊：＜＞？＼｜) and a control character its
// picture (U+2400 + code: ␀ ... ␟), as rclone writes such names; the
// dots and blanks a name ends with are left out ("report." is "report").
// A name of nothing but those is "_".
std::u16string WindowsName(const std::u16string& name);
// The name a file or folder gets in its folder: FittingName, and on such a
// drive WindowsName too.
std::u16string PlaceName(const std::u16string& name, bool windowsNames);
// The name with its letters in one case, for comparing names as those drives
// do: "Photo.JPG" and "photo.jpg" are the same name there. Covers the
// letters of Latin, Greek and Cyrillic scripts.
std::u16string CaseFolded(const std::u16string& name);

}  // namespace quennet
