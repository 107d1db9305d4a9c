#include "FolderListing.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "FolderPrefetch.h"
#include "FolderSource.h"
#include "ServiceAddress.h"
#include "SourceKinds.h"
#include "Utf8.h"
#include "WebAddress.h"

namespace quennet {
namespace {

constexpr char16_t kSeparator = u'/';
constexpr char16_t kNoConnection[] = u"Wrong resid/URL or can not connect to internrt.";
constexpr char16_t kListingTooLarge[] = u"The listing of a folder is too large and was not read.";
constexpr char16_t kTreeTooLarge[] = u"The folder tree is too large: the list holds what was found before the limit.";
constexpr char16_t kAskCredentials[] = u"This folder is protected. Please enter a user name and password.";
constexpr char16_t kWrongCredentials[] = u"The user name or password is wrong.";
constexpr int kHttpUnauthorized = 401;
constexpr size_t kMaxRealmShown = 100;  // a realm is a few words; a longer one is cut

// A realm is the server's text: shown, never obeyed. Control characters and
// direction marks would let it rearrange or hide what the question says.
std::u16string ShownRealm(const std::string& realm) {
    std::u16string shown = Utf8ToUtf16(realm);
    for (char16_t& c : shown)
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
            (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF)
            c = u'?';
    if (shown.size() > kMaxRealmShown) {
        size_t cut = kMaxRealmShown;
        if (shown[cut - 1] >= 0xD800 && shown[cut - 1] <= 0xDBFF) --cut;  // not between the halves of a pair
        shown = shown.substr(0, cut) + u"\u2026";
    }
    return shown;
}

// Where the question comes from: the origin that answered 401, after any redirect.
std::u16string AskingServer(const std::u16string& where, const DownloadResult& answer) {
    WebAddress address;
    if (ParseWebAddress(answer.effectiveUrl, address) || ParseWebAddress(Utf16ToUtf8(where), address))
        return Utf8ToUtf16(address.Origin());
    return where;
}

class FolderWalk {
public:
    FolderWalk(ActiveListing& listing, FolderSource& source)
        : listing_(listing), limits_(listing.options.limits), source_(source), fetcher_(listing.Fetcher()) {
        if (limits_.foldersAtOnce > 1) {
            prefetch_ = std::make_unique<FolderPrefetch>(source, listing.services.listingFile, limits_,
                                                         listing.services.cancel);
            if (prefetch_->threads() == 0) prefetch_.reset();  // one at a time, then
        }
    }

    // `position`: the index of each sub-folder on the way down, among its parent's entries.
    // `parentEntries`: the entries of the folder above, where there is one.
    void List(const std::u16string& folder, const std::u16string& prefix, int depth,
              std::vector<uint32_t>& position, const std::vector<FolderEntry>* parentEntries = nullptr);

private:
    bool Stopped() const {
        return listing_.report.limitReached || listing_.report.cancelled || listing_.report.declined;
    }
    void Problem(const std::u16string& folder, const std::string& reason) {
        if (listing_.report.problems.size() < kMaxReportedProblems)
            listing_.report.problems.push_back(folder + u": " + Utf8ToUtf16(reason));
    }
    // Takes the entry's address: a listing of a million files holds each once.
    bool AppendRow(FolderEntry& entry, const std::u16string& prefix);
    size_t EntryRoom() const {
        return static_cast<size_t>(std::max(0, limits_.maxRows - listing_.report.rows));
    }
    // The folder's answer: fetched ahead by the prefetch, or here and now.
    FolderAnswer Answer(const std::u16string& key, const std::u16string& folder,
                        const std::vector<uint32_t>& position, int depth);
    FolderAnswer ListHere(const std::u16string& folder);
    // Where the source would rather give the tree below in one answer: the
    // pool fetches it beside the folders; one at a time, the walk itself does.
    void AskForWholeTreeIfWanted(const std::u16string& folder, const FolderAnswer& answer) {
        if (!answer.listed || Stopped() || !source_.WantsWholeTree(folder, answer.entries)) return;
        if (prefetch_) prefetch_->AskForWholeTree(folder);
        else source_.FetchWholeTree(folder, fetcher_);
    }

    ActiveListing& listing_;
    const ListingLimits& limits_;
    FolderSource& source_;
    ListingFetcher fetcher_;
    std::unordered_set<std::u16string> listed_;  // folder keys, each listed once
    int32_t foldersListed_ = 0;
    uint64_t credentialRound_ = 0;  // how often the user gave a user name and password
    std::unique_ptr<FolderPrefetch> prefetch_;
};

FolderAnswer FolderWalk::ListHere(const std::u16string& folder) {
    FolderAnswer answer;
    answer.credentialRound = credentialRound_;
    fetcher_.SetEntryRoom(EntryRoom());
    answer.listed = source_.List(folder, fetcher_, answer.entries, answer.failure);
    answer.notes = fetcher_.TakeNotes();
    answer.itemsSkipped = fetcher_.TakeSkippedItems();
    return answer;
}

FolderAnswer FolderWalk::Answer(const std::u16string& key, const std::u16string& folder,
                                const std::vector<uint32_t>& position, int depth) {
    FolderAnswer answer;
    if (prefetch_ && prefetch_->Take(key, folder, position, depth, EntryRoom(), answer)) {
        AskForWholeTreeIfWanted(folder, answer);
        return answer;
    }
    answer = ListHere(folder);
    // Asked for before the sub-folders, so that the next thread free takes it.
    AskForWholeTreeIfWanted(folder, answer);
    if (prefetch_ && answer.listed) prefetch_->Found(position, depth, answer);
    return answer;
}

bool FolderWalk::AppendRow(FolderEntry& entry, const std::u16string& prefix) {
    if (listing_.report.rows >= limits_.maxRows) {
        listing_.report.limitReached = true;
        return false;
    }
    ++listing_.report.rows;
    const std::u16string name = SafeName(entry.name);
    const std::u16string path = prefix + name;
    // The type comes from the name the listing gave: "", "." and ".." have none,
    // whatever safe stand-in they are saved under.
    const std::u16string type = FileTypeFromName(entry.name, listing_.services.translate);
    if (listing_.services.onRow) {
        listing_.services.onRow(StreamedRow{path, type, entry.address, entry.size, entry.time});
        return true;
    }
    listing_.services.table.Append(entry.address, path, entry.size, entry.time, type);
    return true;
}

void FolderWalk::List(const std::u16string& folder, const std::u16string& prefix, int depth,
                      std::vector<uint32_t>& position, const std::vector<FolderEntry>* parentEntries) {
    if (Stopped()) return;
    if (fetcher_.cancelled()) {
        listing_.report.cancelled = true;
        return;
    }
    // Folders may share sub-folders or form loops: each is listed once.
    const std::u16string key = source_.FolderKey(folder);
    if (!listed_.insert(key).second) {
        ++listing_.report.foldersRepeated;
        return;
    }
    if (static_cast<int32_t>(listed_.size()) > limits_.maxFolders) {
        listing_.report.limitReached = true;
        return;
    }
    FolderAnswer answer = Answer(key, folder, position, depth);
    // A folder behind a password: asked for until it is right or the user
    // gives up. An answer asked for with earlier credentials is asked again.
    while (!answer.listed && answer.failure.httpStatus == kHttpUnauthorized && source_.TakesCredentials() &&
           !fetcher_.cancelled()) {
        if (answer.credentialRound == credentialRound_) {
            if (!AskForCredentials(listing_, folder, answer.failure)) return;
            source_.UseCredentials(listing_.credentials);
            listing_.services.table.SetAccess(source_.Access());
            ++credentialRound_;
            if (prefetch_) prefetch_->NewCredentialRound();
        }
        answer = ListHere(folder);
    }
    listing_.report.itemsSkipped += answer.itemsSkipped;
    for (std::u16string& note : answer.notes) Problem(folder, Utf16ToUtf8(note));
    if (!answer.listed) {
        if (fetcher_.cancelled()) {
            listing_.report.cancelled = true;
            return;
        }
        const DownloadResult& failure = answer.failure;
        ++listing_.report.foldersFailed;
        Problem(failure.effectiveUrl.empty() ? folder : Utf8ToUtf16(failure.effectiveUrl), failure.error);
        const bool tooLarge = failure.error.find("larger than") != std::string::npos;
        std::u16string message = listing_.services.translate(tooLarge ? kListingTooLarge : kNoConnection);
        // Why, on a line of its own: "HTTP 404", "Connection refused", ...
        if (!tooLarge && !failure.error.empty()) message += u"\n" + Utf8ToUtf16(failure.error);
        listing_.services.prompts.ShowMessage(message);
        return;
    }
    std::vector<FolderEntry>& entries = answer.entries;
    // A server that answers every folder with the same entries (a WebDAV servlet mapped at "/" answers
    // its root's everywhere) would make a tree as deep as the depth limit of copies of one folder.
    if (parentEntries != nullptr && !entries.empty() && SameEntries(entries, *parentEntries)) {
        Problem(folder, "the same entries as the folder above it: not listed again");
        return;
    }
    // Documents, then pictures, each in the source's order; then the sub-folders, depth first.
    for (EntryKind kind : {EntryKind::kDocument, EntryKind::kPicture})
        for (FolderEntry& entry : entries)
            if (entry.kind == kind && !AppendRow(entry, prefix)) return;
    ++foldersListed_;
    if (listing_.services.onFolderListed) listing_.services.onFolderListed(foldersListed_, listing_.report.rows);
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const FolderEntry& entry = entries[i];
        if (entry.kind != EntryKind::kFolder) continue;
        if (Stopped()) return;
        if (depth + 1 >= limits_.maxDepth) {
            ++listing_.report.foldersFailed;
            Problem(entry.address, "nested too deep");
            continue;
        }
        position.push_back(i);
        List(entry.address, prefix + SafeName(entry.name) + kSeparator, depth + 1, position, &entries);
        position.pop_back();
    }
}

}  // namespace

std::u16string FileTypeFromName(const std::u16string& name, const Translator& translate) {
    const size_t dot = name.rfind(u'.');
    const std::u16string type = dot == std::u16string::npos ? name : name.substr(dot + 1);
    if (type.empty() || type.size() > 7) return translate(u"Unknown");
    // Only what came from the listing is made safe: a translation may say "n/a".
    return SafeName(type);
}

bool AskForCredentials(ActiveListing& listing, const std::u16string& where, const DownloadResult& answer) {
    Credentials& credentials = listing.credentials;
    ListingReport& report = listing.report;
    std::u16string user = Utf8ToUtf16(credentials.user), password;
    const bool wrong = credentials.given && !credentials.password.empty();
    const CredentialsQuestion question{listing.services.translate(wrong ? kWrongCredentials : kAskCredentials),
                                       AskingServer(where, answer), ShownRealm(answer.realm)};
    if (!listing.services.prompts.AskCredentials(question, user, password)) {
        report.declined = true;
        ++report.foldersFailed;
        if (report.problems.size() < kMaxReportedProblems) report.problems.push_back(where + u": HTTP 401");
        return false;
    }
    credentials.user = Utf16ToUtf8(user);
    credentials.password = Utf16ToUtf8(password);
    credentials.given = true;
    return true;
}

void ListFolder(ActiveListing& listing, FolderSource& source, const std::u16string& folder,
                const std::u16string& prefix) {
    const ListingServices& services = listing.services;
    services.table.SetAccess(source.Access());
    {
        FolderWalk walk(listing, source);  // its threads end with it
        std::vector<uint32_t> position;
        walk.List(folder, prefix, 0, position);
    }
    services.table.SetAccess(source.Access());  // as the listing learnt it
    if (listing.report.limitReached) services.prompts.ShowMessage(services.translate(kTreeTooLarge));
}

bool PrepareNewListing(const ListingServices& services) {
    if (!services.stopFlag.IsRaised() &&
        (services.table.CountInState(kWaiting) > 0 || services.table.CountInState(kDownloading) > 0)) {
        const bool yes = services.prompts.AskYesNo(
            services.translate(u"To get a new List, All downloading task will stop. Are you Sure?"),
            services.translate(u"Are You Sure?"));
        if (!yes) return false;
    }
    services.stopFlag.Raise();
    if (services.waitForWorkers) services.waitForWorkers();
    services.table.Clear();
    return true;
}

void OnBnClickedGetFileList(const ListingOptions& options, const ListingServices& services,
                            const std::u16string& residText, ListingReport& report) {
    if (PrepareNewListing(services)) ListInput(options, services, residText, report);
}

void ListInput(const ListingOptions& options, const ListingServices& services, const std::u16string& residText,
               ListingReport& report) {
    report = ListingReport();
    ActiveListing listing{options, services, report, options.credentials};
    std::u16string folder;
    const std::unique_ptr<FolderSource> source = OpenSourceFor(listing, residText, folder);
    if (!source) return;  // it said why
    ListFolder(listing, *source, folder, std::u16string());
    if (report.rows == 0 && !report.cancelled && !report.declined)
        services.prompts.ShowMessage(
            services.translate(u"Can not access any files. Make sure this SkyDrive folder is share to everyone."));
}

}  // namespace quennet
