// quennet-xml: shows how the markup engine reads a document, as one JSON
// object: the parse result, the result log, and every element record.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Utf8.h"
#include "XmlDocument.h"

using namespace quennet;

namespace {

void AppendJsonString(std::string& out, std::u16string_view text) {
    out.push_back('"');
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        // The bounds check comes before the next unit is read, so a high surrogate at the very end
        // counts as unpaired.
        const bool pairs = high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        // An escape takes six characters and the terminator, so eight bytes are enough.
        char buffer[8];
        if (c == u'"' || c == u'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\r') {
            out += "\\r";
        } else if (c == u'\t') {
            out += "\\t";
        } else if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF && !pairs)) {
            // Control characters and unpaired surrogates are written as escapes.
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
            out += buffer;
        } else if (pairs) {
            out += Utf16ToUtf8(text.substr(i, 2));
            // Skips the low half, which has just been written with the high one; otherwise the
            // next round would see it alone and escape it.
            ++i;
        } else {
            out += Utf16ToUtf8(text.substr(i, 1));
        }
    }
    out.push_back('"');
}

// Writes the names of the set bits as a JSON array, in table order. Bits without an entry in the
// table are dropped silently, so a new flag shows up only once it is added there; no known bit
// gives [].
void AppendFlags(std::string& out, uint32_t flags) {
    static const struct {
        uint32_t bit;
        const char* name;
    } kNames[] = {{kFirstChild, "FirstChild"}, {kUnended, "Unended"}, {kErrorInside, "ErrorInside"},
                  {kIllFormed, "IllFormed"}};
    out += "[";
    bool first = true;
    for (const auto& n : kNames) {
        if ((flags & n.bit) == 0) continue;
        out += first ? "\"" : ", \"";
        out += n.name;
        out += "\"";
        first = false;
    }
    out += "]";
}

// Builds the object by hand in a fixed key order. Records refer to each other by slot number, so a
// reader can rebuild the tree from "parent", "first_child" and the sibling keys together with
// "slot".
std::string Describe(const CXmlDocument& doc, bool result, bool fromFile) {
    std::string out = "{\"result\": ";
    out += result ? "true" : "false";
    if (fromFile) {
        out += ", \"loaded\": ";
        out += result ? "true" : "false";
        out += ", \"flags\": " + std::to_string(doc.flags());
    }
    out += ", \"text_length\": " + std::to_string(doc.docText().size());
    out += ", \"log\": ";
    AppendJsonString(out, doc.resultText());
    const ElementRecord& slot0 = doc.record(0);
    out += ",\n \"slot0\": {\"length\": " + std::to_string(slot0.length) +
           ", \"first_child\": " + std::to_string(slot0.firstChild) + ", \"flags\": ";
    AppendFlags(out, slot0.levelFlags);
    out += "},\n \"elements\": [";
    // Slot 0 has its own object above, so the list starts at 1. The end is exclusive: when the
    // next free slot is 1, the array stays empty.
    for (int32_t s = 1; s < doc.nextFreeSlot(); ++s) {
        const ElementRecord& r = doc.record(s);
        // The comma goes before each record except the first, so none is left hanging at the end.
        out += s == 1 ? "\n  " : ",\n  ";
        out += "{\"slot\": " + std::to_string(s) + ", \"name\": ";
        AppendJsonString(out, doc.GetElementName(s));
        out += ", \"start\": " + std::to_string(r.start) + ", \"length\": " + std::to_string(r.length) +
               ", \"start_tag\": " + std::to_string(r.startTagLength()) +
               ", \"end_tag\": " + std::to_string(r.endTagLength()) + ",\n   \"level\": " +
               std::to_string(r.level()) + ", \"parent\": " + std::to_string(r.parent) +
               ", \"first_child\": " + std::to_string(r.firstChild) +
               ", \"next_sibling\": " + std::to_string(r.nextSibling) +
               ", \"prev_sibling\": " + std::to_string(r.prevSibling) + ",\n   \"flags\": ";
        AppendFlags(out, r.levelFlags);
        out += ", \"text\": ";
        AppendJsonString(out, doc.GetElementText(s));
        out += "}";
    }
    out += "]}\n";
    return out;
}

// Returns the exit code so that callers can write "return Usage()". The text goes to stderr, which
// leaves stdout to the JSON.
int Usage() {
    std::fputs(
        "usage: quennet-xml index --text STRING\n"
        "       quennet-xml index FILE\n"
        "Prints, as one JSON object, how the markup engine reads the document:\n"
        "the parse result, the result log and every element record. A FILE is\n"
        "read with its encoding detected; \"loaded\" and \"flags\" then tell the\n"
        "load's result and the document's encoding flags.\n"
        "Exits 0 when it could read its input, 1 when the file could not be read\n"
        "(the JSON still shows the file_error entry), 64 on a usage error.\n",
        stderr);
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    // Asking for help is no error, so the 64 from Usage is dropped and the exit code is 0.
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage();
        return 0;
    }
    // The count is tested first, so argv[1] and argv[2] exist whenever they are read from here on.
    if (argc < 3 || std::strcmp(argv[1], "index") != 0) return Usage();
    CXmlDocument doc;
    bool result;
    // "--text" in this place is always taken as the option, so a file of that name has to be given
    // with a path, such as ./--text.
    if (std::strcmp(argv[2], "--text") == 0) {
        if (argc != 4) return Usage();
        result = doc.SetText(Utf8ToUtf16(argv[3]));
    } else {
        if (argc != 3) return Usage();
        result = doc.LoadFile(Utf8ToUtf16(argv[2]));
    }
    const bool fromFile = std::strcmp(argv[2], "--text") != 0;
    const std::string json = Describe(doc, result, fromFile);
    std::fwrite(json.data(), 1, json.size(), stdout);
    // A document that merely fails to parse still exits 0, since its result is in the JSON. Exit
    // code 1 needs all three: a file was asked for, no text was loaded, and the log has a
    // file_error entry.
    const bool unreadable =
        fromFile && doc.docText().empty() && doc.resultText().find(u"<file_error") != std::u16string::npos;
    return unreadable ? 1 : 0;
}
