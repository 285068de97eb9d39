// A file that a program makes, written beside its place and renamed into it only
// once it is whole: a run that fails or is cut short leaves the file that was there before,
// and a run that makes nothing leaves nothing.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>

namespace output {

// One output file, from the user's path to its place. prepare() resolves the path once
// (links followed) and decides where the bytes go:
//  - a regular file that is there, or a new name: a hidden partial file beside the target,
//    ".NAME.partial-PID.EXT" in the target's folder (the extension kept, for programs that
//    choose a format from it), renamed onto the target by commit(). NAME is cut to fit a
//    folder entry; a partial name that another output of this process holds is passed over
//    for ".NAME.partial-PID-N.EXT", and one that no output of this process holds was left by
//    an earlier process with this number and is removed;
//  - anything else that is there (a device, a FIFO): the target itself, as it is. A FIFO is
//    only looked at (never opened here), so that a reader waiting on it is not consumed;
//  - a new name whose folder takes no partial file (its name too long for it, say) but the
//    new file itself: that file, in place, removed again by discard().
// A regular file that is there is never written in place: if no file can be made beside it,
// or the rename onto it cannot be allowed (another user's file in a sticky folder), prepare()
// refuses, since a failed run would lose it or the whole run would be lost.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // discard() unless commit() came first

  // Decides where `path` is written and makes the partial file (empty, so that the folder
  // is known to take it); false if the file cannot be made, with why in error().
  bool prepare(const std::string& path);

  // Where to write: the partial file, or the target when it is written in place.
  const std::filesystem::path& write_path() const { return write_; }
  // The file the user named, its links followed.
  const std::filesystem::path& target() const { return target_; }
  // Written in place (a device, a FIFO, or a new file where no partial file could be made).
  bool in_place() const { return write_ == target_; }
  // One line (without the program's name) for a failed prepare() or commit():
  // "cannot write PATH" or "cannot put PATH in its place", and reason().
  const std::string& error() const { return error_; }
  // Its end, after the path: " (the system's words)", or ": " and more words.
  const std::string& reason() const { return reason_; }

  // Puts the finished file in its place; false (with error()) if the rename fails, in which
  // case the partial file is removed.
  bool commit();
  // Removes what this run made: the partial file, or a file made in place; never a file
  // or a device that was there before.
  void discard();

 private:
  void forget();                           // takes the name out of the registry below
  bool refuse(const std::string& reason);  // false, with error() and reason() set

  std::string path_;  // as the user gave it, for messages
  std::filesystem::path target_;
  std::filesystem::path write_;
  std::string made_;  // the file this run made and has not put in place; empty: none
  std::atomic<const char*>* slot_ = nullptr;  // its place in the registry
  std::string error_;
  std::string reason_;
};

// `path` with the links at its end followed (at most 40 of them); the rest of the path is
// left as it was given, so that a relative path works at any depth.
std::filesystem::path follow_links(const std::filesystem::path& path);

// Removes every file that an OutputFile of this process made and has not put in place yet:
// for a program that ends at once on a signal. Async-signal-safe.
void remove_unfinished_outputs();

}  // namespace output
