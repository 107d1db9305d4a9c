#include "FolderSource.h"

#include "Utf8.h"

namespace quennet {
namespace {

// Ends a listing transfer once the front end asks to stop.
class CancelWatch : public TransferObserver {
public:
    explicit CancelWatch(const std::function<bool()>& isCancelled) : isCancelled_(isCancelled) {}
    int32_t OnProgress(uint64_t, uint64_t) override { return isCancelled_ && isCancelled_() ? kAbortTransfer : 0; }

private:
    const std::function<bool()>& isCancelled_;
};

}  // namespace

DownloadResult ListingFetcher::Fetch(const std::string& url, DownloadOptions options, CXmlDocument& doc) {
    options.maxBytes = maxBytes_;
    CancelWatch watch(isCancelled_);
    DownloadResult result = DownloadUrlToFile(url, Utf16ToUtf8(listingFile_), &watch, options);
    if (result.ok) {
        doc.LoadFile(listingFile_);  // a listing that cannot be read simply has no entries
    } else {
        doc.SetText();
    }
    return result;
}

bool IsPictureName(const std::u16string& name) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos) return false;
    std::u16string ext = name.substr(dot + 1);
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    for (const char16_t* picture : {u"jpg", u"jpeg", u"png", u"gif", u"bmp", u"tif", u"tiff", u"webp", u"heic"})
        if (ext == picture) return true;
    return false;
}

int64_t ParseByteCount(const std::u16string& text) {
    int64_t value = 0;
    bool digits = false;
    for (char16_t c : text) {
        if (c >= u'0' && c <= u'9') {
            if (value > (INT64_MAX - 9) / 10) return kUnknownSize;
            value = value * 10 + (c - u'0');
            digits = true;
        } else if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') {
            return kUnknownSize;
        }
    }
    return digits ? value : kUnknownSize;
}

}  // namespace quennet
