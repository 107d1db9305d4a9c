#include "FolderListing.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "FolderSource.h"
#include "Resid.h"
#include "ServiceAddress.h"
#include "ServiceListing.h"
#include "ShareLink.h"
#include "Utf8.h"

namespace quennet {
namespace {

constexpr char16_t kSeparator = u'/';
constexpr char16_t kNoConnection[] = u"Wrong resid/URL or can not connect to internrt.";
constexpr char16_t kListingTooLarge[] = u"The listing of a folder is too large and was not read.";
constexpr char16_t kTreeTooLarge[] = u"The folder tree is too large: the list holds what was found before the limit.";
constexpr char16_t kAskCredentials[] = u"This folder is protected. Please enter a user name and password.";
constexpr char16_t kWrongCredentials[] = u"The user name or password is wrong.";
constexpr int kHttpUnauthorized = 401;

class FolderWalk {
public:
    FolderWalk(ListingContext& context, FolderSource& source)
        : context_(context),
          source_(source),
          fetcher_(context.listingFile, context.limits.maxListingBytes, context.isCancelled,
                   context.limits.listingFloorSeconds) {}

    void List(const std::u16string& folder, const std::u16string& prefix, int depth);

private:
    bool Stopped() const {
        return context_.report.limitReached || context_.report.cancelled || context_.report.declined;
    }
    void Problem(const std::u16string& folder, const std::string& reason) {
        if (context_.report.problems.size() < kMaxReportedProblems)
            context_.report.problems.push_back(folder + u": " + Utf8ToUtf16(reason));
    }
    // Takes the entry's address: a listing of a million files holds each once.
    bool AppendRow(FolderEntry& entry, const std::u16string& prefix);

    ListingContext& context_;
    FolderSource& source_;
    ListingFetcher fetcher_;
    std::unordered_set<std::u16string> listed_;  // folder keys, each listed once
    int32_t foldersListed_ = 0;
};

bool FolderWalk::AppendRow(FolderEntry& entry, const std::u16string& prefix) {
    if (context_.table.rowCount() >= context_.limits.maxRows) {
        context_.report.limitReached = true;
        return false;
    }
    const std::u16string name = SafeName(entry.name);
    const std::u16string path = prefix + name;
    const int32_t row = context_.table.Append(std::move(entry.address), path, entry.size, entry.time);
    context_.list.AppendRow();
    context_.list.SetCellText(row, kColumnName, path);
    // The type comes from the name the listing gave: "", "." and ".." have none,
    // whatever safe stand-in they are saved under.
    context_.list.SetCellText(row, kColumnType, SafeName(FileTypeFromName(entry.name, context_.translate)));
    return true;
}

void FolderWalk::List(const std::u16string& folder, const std::u16string& prefix, int depth) {
    if (Stopped()) return;
    if (fetcher_.cancelled()) {
        context_.report.cancelled = true;
        return;
    }
    // Folders may share sub-folders or form loops: each is listed once.
    if (!listed_.insert(source_.FolderKey(folder)).second) {
        ++context_.report.foldersRepeated;
        return;
    }
    if (static_cast<int32_t>(listed_.size()) > context_.limits.maxFolders) {
        context_.report.limitReached = true;
        return;
    }
    std::vector<FolderEntry> entries;
    DownloadResult failure;
    fetcher_.SetEntryRoom(static_cast<size_t>(std::max(0, context_.limits.maxRows - context_.table.rowCount())));
    bool listed = source_.List(folder, fetcher_, entries, failure);
    // A folder behind a password: asked for until it is right or the user gives up.
    while (!listed && failure.httpStatus == kHttpUnauthorized && source_.TakesCredentials() && !fetcher_.cancelled()) {
        if (!AskForCredentials(context_, folder)) return;
        source_.UseCredentials(context_.credentials);
        context_.table.SetAccess(source_.Access());
        entries.clear();
        fetcher_.TakeNotes();
        listed = source_.List(folder, fetcher_, entries, failure);
    }
    for (std::u16string& note : fetcher_.TakeNotes()) Problem(folder, Utf16ToUtf8(note));
    if (!listed) {
        if (fetcher_.cancelled()) {
            context_.report.cancelled = true;
            return;
        }
        ++context_.report.foldersFailed;
        Problem(failure.effectiveUrl.empty() ? folder : Utf8ToUtf16(failure.effectiveUrl), failure.error);
        const bool tooLarge = failure.error.find("larger than") != std::string::npos;
        std::u16string message = context_.translate(tooLarge ? kListingTooLarge : kNoConnection);
        // Why, on a line of its own: "HTTP 404", "Connection refused", ...
        if (!tooLarge && !failure.error.empty()) message += u"\n" + Utf8ToUtf16(failure.error);
        context_.prompts.ShowMessage(message);
        return;
    }
    // Documents, then pictures, each in the source's order; then the sub-folders, depth first.
    for (EntryKind kind : {EntryKind::kDocument, EntryKind::kPicture})
        for (FolderEntry& entry : entries)
            if (entry.kind == kind && !AppendRow(entry, prefix)) return;
    ++foldersListed_;
    if (context_.onFolderListed) context_.onFolderListed(foldersListed_, context_.table.rowCount());
    for (const FolderEntry& entry : entries) {
        if (entry.kind != EntryKind::kFolder) continue;
        if (Stopped()) return;
        if (depth + 1 >= context_.limits.maxDepth) {
            ++context_.report.foldersFailed;
            Problem(entry.address, "nested too deep");
            continue;
        }
        List(entry.address, prefix + SafeName(entry.name) + kSeparator, depth + 1);
    }
}

}  // namespace

std::u16string FileTypeFromName(const std::u16string& name, const Translator& translate) {
    const size_t dot = name.rfind(u'.');
    const std::u16string type = dot == std::u16string::npos ? name : name.substr(dot + 1);
    if (type.empty() || type.size() > 7) return translate(u"Unknown");
    return type;
}

bool AskForCredentials(ListingContext& context, const std::u16string& where) {
    std::u16string user = Utf8ToUtf16(context.credentials.user), password;
    const bool wrong = context.credentials.given && !context.credentials.password.empty();
    if (!context.prompts.AskCredentials(context.translate(wrong ? kWrongCredentials : kAskCredentials), user,
                                        password)) {
        context.report.declined = true;
        ++context.report.foldersFailed;
        if (context.report.problems.size() < kMaxReportedProblems)
            context.report.problems.push_back(where + u": HTTP 401");
        return false;
    }
    context.credentials.user = Utf16ToUtf8(user);
    context.credentials.password = Utf16ToUtf8(password);
    context.credentials.given = true;
    return true;
}

void ListFolder(ListingContext& context, FolderSource& source, const std::u16string& folder,
                const std::u16string& prefix) {
    context.table.SetAccess(source.Access());
    FolderWalk walk(context, source);
    walk.List(folder, prefix, 0);
    context.table.SetAccess(source.Access());  // as the listing learnt it
    if (context.report.limitReached) context.prompts.ShowMessage(context.translate(kTreeTooLarge));
}

bool PrepareNewListing(ListingContext& context) {
    if (!context.stopFlag.IsRaised() &&
        (context.table.CountInState(kWaiting) > 0 || context.table.CountInState(kDownloading) > 0)) {
        const bool yes = context.prompts.AskYesNo(
            context.translate(u"To get a new List, All downloading task will stop. Are you Sure?"),
            context.translate(u"Are You Sure?"));
        if (!yes) return false;
    }
    context.stopFlag.Raise();
    if (context.waitForWorkers) context.waitForWorkers();
    context.list.DeleteAllRows();
    context.table.Clear();
    context.report = ListingReport();
    return true;
}

void OnBnClickedGetFileList(ListingContext& context, const std::u16string& residText) {
    if (PrepareNewListing(context)) ListInput(context, residText);
}

void ListInput(ListingContext& context, const std::u16string& residText) {
    // A user name and password in the address go with the requests only:
    // never into a resid, a row, a message or the report.
    const std::u16string input = SplitUserInfo(residText, context.credentials);

    // A share link or a dav address is what it says; an http(s) address is
    // the storage service's only where it carries a resid the service's
    // way; anything else may be a bare resid. So a share's token never goes
    // to the service's host because an '!' stands somewhere in its link.
    std::unique_ptr<FolderSource> source;
    std::u16string folder;
    const FolderLink link = RecognizeFolderLink(input);
    if (link.kind == FolderLink::kNone || (link.kind == FolderLink::kWeb && CarriesResid(link, context.serviceBase)))
        folder = ExtractResid(input);
    if (!folder.empty()) {
        source = MakeServiceSource(context.serviceBase, context.report);
    } else {
        if (link.kind == FolderLink::kNone) {
            context.report.noFolderInInput = true;
            context.prompts.ShowMessage(context.translate(u"Wrong resid or URL."));
            return;
        }
        source = OpenFolderSource(context, link, folder);
        if (!source) return;  // it said why
    }
    ListFolder(context, *source, folder, std::u16string());
    if (context.table.rowCount() == 0 && !context.report.cancelled && !context.report.declined)
        context.prompts.ShowMessage(
            context.translate(u"Can not access any files. Make sure this SkyDrive folder is share to everyone."));
}

}  // namespace quennet
