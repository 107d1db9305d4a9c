// Feeds arbitrary bytes to the markup engine as UTF-16 text, walks the
// document with every navigation operation, reads every element's name and
// text, and records results into a log.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ResultLog.h"
#include "XmlDocument.h"

using namespace quennet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    CXmlDocument doc(text);

    // A depth-first walk with the navigation operations the application uses.
    int steps = 0;
    while (doc.FindChildElement(nullptr) && steps++ < 20000) {
        (void)doc.GetChildText();
        doc.EnterElement();
        if (!doc.FindChildElement(nullptr)) doc.LeaveElement();
    }
    doc.RewindLevel();
    // Names from the text itself as search keys, valid or not.
    const std::u16string key = text.substr(0, text.size() < 12 ? text.size() : 12);
    doc.FindElement(key.c_str());
    doc.FindChildElement(key.c_str());
    (void)CXmlDocument::ParsePath(key.c_str());

    std::u16string log = doc.resultText();
    for (int32_t s = 0; s < doc.nextFreeSlot() && s < 5000; ++s) {
        const std::u16string name = doc.GetElementName(s);
        const std::u16string value = doc.GetElementText(s);
        RecordResult(log, name.empty() ? u"e" : u"element", value.c_str(), kRecordValueToMsg, s,
                     doc.record(s).length);
    }
    RecordResult(log, u"read", key.c_str(), kRecordUpdate | kRecordValueToEncoding, kNoNumber);
    CXmlDocument writer;
    writer.InsertElement(u"x");
    writer.SetAttribute(u"a", key.c_str());
    writer.SetAttribute(u"a", static_cast<int32_t>(size));
    return 0;
}
