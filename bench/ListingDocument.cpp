/*
 * Generates an XML folder listing of roughly a requested size from a seed. One random generator
 * feeds both the choice of each item's type and the writer that appends names, dates, numbers and
 * addresses to a shared output string. For each item the main loop first sets the writer's id, and
 * the resource id and address are then formed from it, so the two agree. Items are added until the
 * text, with its closing tags, reaches the target.
 */
#include "ListingDocument.h"

#include <cstdio>

namespace quennet {
namespace bench {
namespace {

// Small deterministic generator (xorshift32): the same document on every run.
class Random {
public:
    // Xorshift turns a state of 0 into 0 for ever, so a zero seed is replaced.
    explicit Random(uint32_t seed) : state_(seed ? seed : 0x9E3779B9u) {
        for (int k = 0; k < 8; ++k) Next();  // small seeds start with small outputs
    }
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Gives 0 to n - 1; `n` must not be 0.
    uint32_t Below(uint32_t n) { return Next() % n; }

private:
    uint32_t state_;
};

// These strings are appended unescaped, so they must already be valid XML text: they mix character
// references, named entities and raw UTF-8. The last letter of the final name is written as \x61
// because a plain "a" would be taken as another digit of the hex escape before it.
const char* const kOwners[] = {
    "Ren&#233;e Lef&#232;vre", "J\xC3\xBCrgen M\xC3\xBCller", "Ana O&apos;Neil", "S\xC3\xB8ren Kierkeg\xC3\xA5rd",
    "\xE5\xB1\xB1\xE7\x94\xB0 \xE8\x8A\xB1\xE5\xAD\x90", "Tom &amp; Jerry Ltd", "Fran&#xE7;ois Dupont", "Maria Garc\xC3\xAD\x61",
};
const char* const kWords[] = {
    "Quarterly", "report", "notes", "Holiday", "budget", "draft", "Caf&#233;", "minutes", "plan", "summary",
    "Invoice", "letter", "r\xC3\xA9sum\xC3\xA9", "scan", "backup", "Project", "final", "&lt;old&gt;", "copy", "review",
};
const char* const kDocumentExtensions[] = {".docx", ".xlsx", ".pdf", ".txt", ".pptx", ".odt"};
const char* const kPhotoExtensions[] = {".jpg", ".png", ".heic", ".jpeg"};
const char* const kCameras[] = {"Canon EOS 80D", "iPhone 12", "Pixel 7", "Nikon D750", "Fujifilm X-T4"};

class Writer {
public:
    Writer(std::string& out, Random& random) : out_(out), random_(random) {}

    void Text(const char* s) { out_ += s; }
    void Number(uint64_t n) {
        // The largest 64-bit value has 20 digits, which fits together with the terminator.
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(n));
        out_ += buffer;
    }
    void Hex(uint64_t n, int digits) {
        char buffer[24];
        // `digits` is a minimum width filled with zeros: 0xAB with 4 digits gives "00AB".
        std::snprintf(buffer, sizeof buffer, "%0*llX", digits, static_cast<unsigned long long>(n));
        out_ += buffer;
    }
    void Date() {
        char buffer[32];
        // Years run from 2010 to 2024. Days stop at 28 so that the date exists in every month.
        std::snprintf(buffer, sizeof buffer, "20%02u-%02u-%02uT%02u:%02u:%02uZ", 10 + random_.Below(15),
                      1 + random_.Below(12), 1 + random_.Below(28), random_.Below(24), random_.Below(60),
                      random_.Below(60));
        out_ += buffer;
    }
    void Words(int count) {
        for (int k = 0; k < count; ++k) {
            if (k) out_ += ' ';
            out_ += kWords[random_.Below(sizeof kWords / sizeof *kWords)];
        }
    }
    // Writes one element on its own line, with `body` called between the tags to append the
    // content. The member functions passed here take no arguments and read the public fields below
    // instead.
    void Child(const char* name, void (Writer::*body)(), const char* indent = "      ") {
        out_ += indent;
        out_ += '<';
        out_ += name;
        out_ += '>';
        (this->*body)();
        out_ += "</";
        out_ += name;
        out_ += ">\n";
    }

    // Must be set before the functions that write ids and addresses are called.
    uint64_t owner = 0;
    uint64_t id = 0;
    uint64_t parent = 0;

    void ResourceId() {
        Hex(owner, 16);
        out_ += "!";
        Number(id);
    }
    void ParentId() {
        Hex(owner, 16);
        out_ += "!";
        Number(parent);
    }
    void OwnerName() { out_ += kOwners[random_.Below(sizeof kOwners / sizeof *kOwners)]; }
    void Url() {
        out_ += "https://storage.example/redir?resid=";
        Hex(owner, 16);
        // "%21" is the percent-encoded "!", so the address carries the same id as ResourceId
        // writes. The ampersand that follows is escaped for XML.
        out_ += "%21";
        Number(id);
        out_ += "&amp;authkey=!A";
        Hex(random_.Next(), 8);
    }

private:
    std::string& out_;
    Random& random_;
};

}  // namespace

std::string MakeListingDocument(size_t targetBytes, uint32_t seed) {
    Random random(seed);
    std::string out;
    // The spare room is for the last item, which can run past the target.
    out.reserve(targetBytes + 4096);
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<Listing Version=\"2\" Service=\"storage\">\n";
    out += "  <Items Folder=\"Shared &amp; public\">\n";
    const std::string closing = "  </Items>\n</Listing>\n";

    Writer w(out, random);
    w.owner = (uint64_t{random.Next()} << 32) | random.Next();
    w.parent = 101;
    // The size is checked before each item, so the result overshoots the target by less than one
    // item. A target smaller than the header gives a listing with no items.
    for (uint64_t item = 1; out.size() + closing.size() < targetBytes; ++item) {
        w.id = 1000 + item;
        const uint32_t pick = random.Below(20);
        // 0 to 9 give a document, 10 to 16 a photo and 17 to 19 a folder, which is 50, 35 and 15
        // percent.
        const char* type = pick < 10 ? "Document" : pick < 17 ? "Photo" : "Folder";
        out += "    <";
        out += type;
        out += " Index=\"";
        w.Number(item);
        out += "\" Shared=\"";
        out += random.Below(4) == 0 ? "false" : "true";
        out += "\">\n";

        out += "      <RelationshipName>";
        w.Words(1 + static_cast<int>(random.Below(3)));
        // The first letter is enough to tell the three types apart; a folder gets no extension.
        // The bounds 6 and 4 here, and 5 for the cameras, must match the lengths of their arrays.
        if (type[0] == 'D') out += kDocumentExtensions[random.Below(6)];
        if (type[0] == 'P') out += kPhotoExtensions[random.Below(4)];
        out += "</RelationshipName>\n";
        w.Child("ResourceID", &Writer::ResourceId);
        w.Child("ParentID", &Writer::ParentId);
        out += "      <ItemType>";
        out += type;
        out += "</ItemType>\n";
        out += "      <Size>";
        // Folders have size 0, photos 1000 to 8000999 bytes and documents 1000 to 400999.
        w.Number(type[0] == 'F' ? 0 : 1000 + random.Below(type[0] == 'P' ? 8000000 : 400000));
        out += "</Size>\n";
        out += "      <DateCreated>";
        w.Date();
        out += "</DateCreated>\n      <DateModified>";
        w.Date();
        out += "</DateModified>\n";
        w.Child("Url", &Writer::Url);
        w.Child("Owner", &Writer::OwnerName);
        if (type[0] == 'P') {
            out += "      <Dimensions Width=\"";
            w.Number(640 + random.Below(4000));
            out += "\" Height=\"";
            w.Number(480 + random.Below(3000));
            out += "\"/>\n      <Camera>";
            out += kCameras[random.Below(5)];
            out += "</Camera>\n";
        } else if (type[0] == 'F') {
            out += "      <ChildCount>";
            w.Number(random.Below(200));
            out += "</ChildCount>\n";
        }
        out += "      <Description>";
        w.Words(2 + static_cast<int>(random.Below(6)));
        out += "</Description>\n";
        out += "      <Permissions Read=\"everyone\" Write=\"owner\"/>\n";
        out += "    </";
        out += type;
        out += ">\n";
        // About one folder in four becomes the parent of the items after it, so a ParentID names
        // either the starting value 101 or a folder already written.
        if (type[0] == 'F' && random.Below(4) == 0) w.parent = w.id;
    }
    out += closing;
    return out;
}

}  // namespace bench
}  // namespace quennet
