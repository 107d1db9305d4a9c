// The engine against libxml2 on well-formed documents: element names in
// document order, each element's parent, and the text of every element
// without child elements. The corpus is the XML that Debian packages install
// under /usr/share plus documents generated here in several encodings.
#include <gtest/gtest.h>
#include <iconv.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "TempDir.h"
#include "Utf8.h"
#include "XmlDocument.h"

using namespace quennet;

namespace {

// Running totals for one corpus, added to by CompareFile. An element counts once its name and
// parent agree; a text counts once it has been compared, and otherwise goes under the rule that
// excluded it.
struct Tally {
    int files = 0;
    long elements = 0;
    long texts = 0;
    std::map<std::string, long> excluded;  // by rule
};

// libxml2 keeps prefix and local name apart, while the engine gives the name as written, so the
// two are joined again. A default namespace has no prefix and leaves the name bare.
std::string QualifiedName(const xmlNode* node) {
    std::string name;
    if (node->ns != nullptr && node->ns->prefix != nullptr)
        name = std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":";
    return name + reinterpret_cast<const char*>(node->name);
}

// Puts a parent before its children and those before its next sibling, which is the order of the
// engine's slots. Nodes of other kinds are skipped with whatever hangs below them. A null node
// adds nothing.
void CollectElements(xmlNode* node, std::vector<xmlNode*>& out) {
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        out.push_back(node);
        CollectElements(node->children, out);
    }
}

// Comments, CDATA sections and processing instructions do not count, so an element holding text
// and a comment still has its text compared.
bool HasElementChild(const xmlNode* node) {
    for (const xmlNode* c = node->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return true;
    return false;
}

// Both rule texts serve as keys of Tally::excluded and are printed by Report as they stand.
constexpr const char* kRuleMarkupInside = "markup inside text: white space alone between comments, CDATA or PIs is dropped";
constexpr const char* kRuleEntitySet = "entity set: HTML 4 names only, no declared entities";

// Whether the content uses an entity other than the five XML predefines.
bool UsesOtherEntities(std::u16string_view content) {
    // The content is raw markup, so a bare ampersand inside a CDATA section counts as another
    // entity too. The entry "#" lets every numeric reference through, decimal or hexadecimal.
    for (size_t amp = content.find(u'&'); amp != std::u16string_view::npos; amp = content.find(u'&', amp + 1)) {
        const std::u16string_view rest = content.substr(amp + 1);
        static const char16_t* const kPredefined[] = {u"lt;", u"gt;", u"amp;", u"quot;", u"apos;", u"#"};
        if (std::none_of(std::begin(kPredefined), std::end(kPredefined),
                         [&](const char16_t* p) { return rest.rfind(p, 0) == 0; }))
            return true;
    }
    return false;
}

// libxml2's text of the element as the engine's rule makes it: text nodes of
// white space alone left out.
std::string ContentWithoutBlankTextNodes(const xmlNode* node) {
    // Looking at direct children is enough, because CompareFile asks only about elements without
    // child elements. With a, a comment, one blank, a second comment and b, the result is "ab",
    // where libxml2's own content is "a b". A CDATA section of white space alone is kept.
    std::string text;
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) continue;
        const std::string part = c->content != nullptr ? reinterpret_cast<const char*>(c->content) : "";
        if (c->type == XML_TEXT_NODE && part.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        text += part;
    }
    return text;
}

// XML parsers turn CR LF and lone CR into LF; the engine keeps line ends as written.
std::u16string NormaliseLineEnds(const std::u16string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The LF of a pair is skipped, so CR LF gives one LF and not two: "a\r\nb\r" becomes
        // "a\nb\n". The bound check covers a CR at the very end.
        if (text[i] == u'\r') {
            out += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Compares one file; false when libxml2 does not take it as well-formed.
bool CompareFile(const std::filesystem::path& path, Tally& tally) {
    // NONET keeps the parser from fetching DTDs or entities over the network, and the other two
    // flags silence its messages. With no encoding passed, libxml2 works it out from the file, as
    // the engine has to.
    xmlDoc* reference = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (reference == nullptr) return false;
    SCOPED_TRACE(path.string());
    std::vector<xmlNode*> elements;
    CollectElements(xmlDocGetRootElement(reference), elements);
    // Slots start at 1, so element i of the list belongs to slot i + 1, and 0 is free to mean no
    // parent. The root's parent is the document node, which is not in the map and so comes out as
    // 0.
    std::map<const xmlNode*, int32_t> slotOf;
    for (size_t i = 0; i < elements.size(); ++i) slotOf[elements[i]] = static_cast<int32_t>(i + 1);

    CXmlDocument doc;
    // Only non-fatal checks are used in this function: it returns a value, and it has to reach
    // xmlFreeDoc below.
    EXPECT_TRUE(doc.LoadFile(path.u16string())) << Utf16ToUtf8(doc.resultText());
    EXPECT_EQ(doc.nextFreeSlot() - 1, static_cast<int32_t>(elements.size()));
    // When the counts differ, the smaller one keeps the loop within both documents, so the first
    // differing element can still be reported.
    const int32_t count = std::min(doc.nextFreeSlot() - 1, static_cast<int32_t>(elements.size()));
    for (int32_t s = 1; s <= count; ++s) {
        const xmlNode* node = elements[static_cast<size_t>(s - 1)];
        const std::string name = QualifiedName(node);
        const auto parent = slotOf.find(node->parent);
        const int32_t parentSlot = parent == slotOf.end() ? 0 : parent->second;
        if (Utf16ToUtf8(doc.GetElementName(s)) != name || doc.record(s).parent != parentSlot) {
            ADD_FAILURE() << "slot " << s << ": " << Utf16ToUtf8(doc.GetElementName(s)) << " in "
                          << doc.record(s).parent << ", libxml2: " << name << " in " << parentSlot;
            break;  // the rest would only repeat the difference
        }
        ++tally.elements;
        if (HasElementChild(node)) continue;
        const ElementRecord& r = doc.record(s);
        // What remains without the two tags is the raw content. An element a holding "xy" is 9
        // units long with tags of 3 and 4, which leaves 2 units starting 3 after its start. When
        // the tags account for the whole length the content is empty.
        const int32_t tags = static_cast<int32_t>(r.startTagLength() + r.endTagLength());
        const std::u16string_view content =
            r.length > tags ? std::u16string_view(doc.docText()).substr(
                                  static_cast<size_t>(r.start) + r.startTagLength(), static_cast<size_t>(r.length - tags))
                            : std::u16string_view();
        // Tested before the texts are compared: the engine and libxml2 resolve such entities from
        // different sets, so a difference would say nothing about the parsing.
        if (UsesOtherEntities(content)) {
            ++tally.excluded[kRuleEntitySet];
            continue;
        }
        // The returned string belongs to the caller, hence the copy into expected before xmlFree.
        xmlChar* content2 = xmlNodeGetContent(node);
        const std::string expected = content2 != nullptr ? reinterpret_cast<const char*>(content2) : "";
        xmlFree(content2);
        const std::string actual = Utf16ToUtf8(NormaliseLineEnds(doc.GetElementText(s)));
        // An exclusion needs all three: the texts differ, the content has markup in it, and
        // dropping the blank text nodes explains the whole difference. Any other mismatch goes on
        // to the check below and fails.
        if (actual != expected && content.find(u'<') != std::u16string_view::npos &&
            actual == ContentWithoutBlankTextNodes(node)) {
            ++tally.excluded[kRuleMarkupInside];
            continue;
        }
        EXPECT_EQ(actual, expected) << name << " at slot " << s;
        ++tally.texts;
    }
    // Reached after an early break as well. The pointers in elements and slotOf are invalid from
    // here on.
    xmlFreeDoc(reference);
    ++tally.files;
    return true;
}

// Prints the totals even when the test passes, so that a rule that begins to exclude many more
// texts can be noticed.
void Report(const char* corpus, const Tally& tally) {
    std::printf("%s: compared %d files, %ld elements, %ld element texts\n", corpus, tally.files, tally.elements,
                tally.texts);
    for (const auto& [rule, n] : tally.excluded) std::printf("  texts excluded by rule \"%s\": %ld\n", rule.c_str(), n);
}

TEST(LibxmlComparison, InstalledXmlFiles) {
    Tally tally;
    int rejected = 0;
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // The overloads taking an error code do not throw. A directory that may not be read is
    // skipped, while any other error in advancing ends the walk with the files found so far.
    for (auto it = std::filesystem::recursive_directory_iterator(
             "/usr/share", std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::filesystem::path& p = it->path();
        const bool xml = p.extension() == ".xml" || (p.extension() == ".conf" && p.string().find("/fontconfig/") != std::string::npos);
        // The limit is 8 * 1,048,576 = 8,388,608 bytes. If the size cannot be read, file_size
        // returns the largest possible value, so the file is left out.
        if (xml && it->is_regular_file(error) && it->file_size(error) < (8u << 20)) files.push_back(p);
    }
    // Directory order is unspecified; sorting makes runs over the same files report in the same
    // order.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        if (!CompareFile(f, tally)) ++rejected;
    }
    Report("/usr/share", tally);
    std::printf("  files libxml2 does not take as well-formed (skipped): %d\n", rejected);
    // Without a minimum, a machine with hardly any XML installed would pass having compared next
    // to nothing.
    EXPECT_GT(tally.files, 100) << "too few XML files installed; see scripts/install-deps.sh";
}

// Random documents over an encoding's own repertoire, written in UTF-8.
class DocumentMaker {
public:
    // Names and words are inserted into the markup unescaped. The names must be valid XML names,
    // and the words must hold no raw "<", ampersand or double quote outside an entity, and nothing
    // that would end a comment or a CDATA section.
    DocumentMaker(unsigned seed, std::vector<std::string> names, std::vector<std::string> words)
        : rng_(seed), names_(std::move(names)), words_(std::move(words)) {}

    // Successive calls go on with the same generator, so one maker yields a series of different
    // documents that its seed repeats.
    std::string Make() {
        std::string out;
        Element(out, 0);
        return out;
    }

private:
    // Gives 0 to n - 1. The argument must not be 0, since n - 1 would wrap round to the largest
    // size_t.
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    // Joins 0 to 4 words, so the text may be empty or white space alone, which is what tests the
    // rule on blank text nodes.
    std::string Text() {
        std::string text;
        for (size_t n = Pick(5); n > 0; --n) text += words_[Pick(words_.size())];
        return text;
    }

    void Element(std::string& out, int depth) {
        const std::string& name = names_[Pick(names_.size())];
        out += "<" + name;
        if (Pick(3) == 0) out += " id=\"" + Text() + "\"";
        // The root is never written in the short form, which would end the document after a single
        // tag.
        if (depth > 0 && Pick(5) == 0) {
            out += "/>";
            return;
        }
        out += ">";
        // Elements at depth 4 get no children, so recursion ends after five levels, 0 to 4, with
        // at most four children each.
        const size_t children = depth < 4 ? Pick(5) : 0;
        out += Text();
        for (size_t i = 0; i < children; ++i) {
            Element(out, depth + 1);
            out += Text();
        }
        // Text right after a comment, when it is blank, is what the rule for markup inside text is
        // about.
        if (Pick(6) == 0) out += "<!-- " + Text() + " -->" + Text();
        // The "<" in here must come through as text and not open an element; entities among the
        // words also stay as written inside CDATA.
        if (Pick(6) == 0) out += "<![CDATA[" + Text() + " <not a tag> ]]>";
        out += "</" + name + ">";
    }

    // Every choice draws from this one generator, so a draw added or removed anywhere changes the
    // documents that follow.
    std::mt19937 rng_;
    std::vector<std::string> names_;
    std::vector<std::string> words_;
};

std::string Encode(const std::string& utf8, const char* to) {
    iconv_t cd = iconv_open(to, "UTF-8");
    // Room to spare: an ASCII byte takes two bytes in UTF-16, the largest growth among the
    // encodings used here, and the buffer allows four.
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    // Moves the pointers and lowers both counts as it goes, so the size of the result is the
    // buffer size less dstLeft. A character missing from the target encoding gives -1 and fails
    // the test.
    const size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    iconv_close(cd);
    EXPECT_NE(rc, static_cast<size_t>(-1)) << "not representable in " << to;
    out.resize(out.size() - dstLeft);
    return out;
}

TEST(LibxmlComparison, GeneratedDocumentsInSeveralEncodings) {
    const std::vector<std::string> ascii = {"a", "list", "item", "x-1", "_n.2"};
    // Usable in every encoding below, being pure ASCII; the numeric reference to a Chinese
    // character stands even in the windows-1252 documents.
    const std::vector<std::string> common = {" ", "\n", "\r\n", "\t", "word", "&amp;", "&lt;", "&gt;", "&quot;", "&#233;", "&#x4E2D;", "1.5"};
    // Takes the base list by value, so ascii and common stay unchanged for the next call.
    auto with = [](std::vector<std::string> base, std::initializer_list<const char*> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const auto unicodeNames = with(ascii, {"donn\u00E9es", "\u540D\u524D"});
    const auto unicodeWords = with(common, {"\u00E9t\u00E9", "\u20AC", "\u65E5\u672C", "\U0001F600", "\u00DF"});
    const auto latinNames = with(ascii, {"caf\u00E9", "\u00C6sir"});
    const auto latinWords = with(common, {"\u00E9t\u00E9", "\u20AC", "\u00FC", "\u00C6"});
    const auto chineseNames = with(ascii, {"\u540D\u79F0"});
    const auto chineseWords = with(common, {"\u4E2D\u6587", "\u6C49\u5B57", "\uFF0C"});
    // The lists are held by reference and must outlive this table. Each may contain only
    // characters its encoding can express, or Encode fails.
    const struct {
        const char* what;
        const char* iconvName;  // null: UTF-8 as made
        std::string mark;
        std::string declaration;
        const std::vector<std::string>& names;
        const std::vector<std::string>& words;
    } encodings[] = {
        {"UTF-8 without mark", nullptr, "", "<?xml version=\"1.0\"?>\n", unicodeNames, unicodeWords},
        {"UTF-8 without mark or declaration", nullptr, "", "", unicodeNames, unicodeWords},
        {"UTF-8 with mark", nullptr, "\xEF\xBB\xBF", "", unicodeNames, unicodeWords},
        {"UTF-16LE with mark", "UTF-16LE", "\xFF\xFE", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", unicodeNames, unicodeWords},
        {"UTF-16BE with mark", "UTF-16BE", "\xFE\xFF", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>", unicodeNames, unicodeWords},
        {"windows-1252", "WINDOWS-1252", "", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>", latinNames, latinWords},
        {"gb2312", "GB2312", "", "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n", chineseNames, chineseWords},
    };
    TempDir dir;
    Tally tally;
    unsigned seed = 1;
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.what);
        DocumentMaker maker(seed++, e.names, e.words);
        for (int i = 0; i < 8; ++i) {
            // The declaration is encoded together with the body, but the mark is added afterwards,
            // since it is already given in the bytes of the target encoding.
            const std::string utf8 = e.declaration + maker.Make();
            const std::string bytes = e.mark + (e.iconvName != nullptr ? Encode(utf8, e.iconvName) : utf8);
            // The names doc0.xml to doc7.xml come back for each encoding; that works because a
            // file is compared as soon as it is written. Here a rejection by libxml2 is a failure,
            // as the documents are meant to be well-formed.
            EXPECT_TRUE(CompareFile(dir.Write("doc" + std::to_string(i) + ".xml", bytes), tally)) << "libxml2 rejects it";
        }
    }
    Report("generated", tally);
}

}  // namespace
