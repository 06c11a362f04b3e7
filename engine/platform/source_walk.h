// The rules for walking the user's folders while they are added to a project,
// shared by everything that adds sources (the command line and the window).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/search.h"

namespace vorlane {

// Decides which folders a walk enters. Symbolic links to files and folders are
// followed, but a folder link is not followed again when it leads to a folder
// on its own path (a real ancestor of the source or a folder the walk is in)
// or to a folder already added to this project; folders count as the same by
// device and inode.
//
// Use: BeginSource for every folder the user adds, then, for every subfolder
// listed by ListDirectory, Enter before adding it; when Enter says Follow, add
// the folder with its contents and call Leave afterwards. Reset when the
// project is emptied.
class SourceWalker {
  public:
    enum class TFollow : uint8_t {
        Follow,        // add the folder and walk into it
        OnOwnPath,     // the folder encloses the entry: following would never end
        AlreadyAdded,  // a link to a folder that is already in the project
    };

    // Starts the walk of a folder given by the user at path; it is followed
    // (and taken as added) whatever it is. False when the path is no folder.
    bool BeginSource(const std::string& path);
    // Whether to walk into a listed subfolder of the folder last entered.
    TFollow Enter(const TSearchRec& folder);
    // The folder last followed is done.
    void Leave();
    // Forgets the added folders (a new project).
    void Reset();

  private:
    using Key = TFileId;
    bool OnPath(const Key& k) const;

    std::vector<Key> ancestors_;  // real ancestors of the current source
    std::vector<Key> path_;       // folders the walk is in, the source first
    std::unordered_set<Key, TFileIdHash> added_;
};

// The log line of a folder link that is not followed.
std::string NotFollowedText(SourceWalker::TFollow why, const std::string& path);
// The line naming a listed entry that is not added (dangling link, pipe,
// socket, device).
std::string SkippedEntryText(const TSearchRec& entry, const std::string& path);

}  // namespace vorlane
