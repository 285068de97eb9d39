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
//    ".NAME.partial-PID-RANDOM.EXT" in the target's folder (the extension kept, for programs
//    that choose a format from it), made exclusively under a name that no other process can
//    take, and renamed onto the target by commit(). NAME is cut to fit a folder entry, and
//    where even that does not fit beside a file that is there, the partial file is
//    ".partial-PID-RANDOM" and what of the extension fits. A partial file that this process
//    did not make is never touched;
//  - an open descriptor by name ("-" for standard output, /dev/stdout, /dev/fd/N,
//    /proc/self/fd/N, or a link to one) that holds a regular file: the stream it is. The
//    bytes go to a file without a name (in that file's folder, or in memory), and commit()
//    writes them to the descriptor, where it stands (at its end, if it was opened to
//    append); the file is never replaced or emptied;
//  - anything else that is there (a device, a FIFO, a pipe): the target itself, as it is. A
//    FIFO is only looked at (never opened here), so that a reader waiting on it is not
//    consumed;
//  - a new name whose folder takes no partial file (its name too long for it, say) but the
//    new file itself: that file, in place, removed again by discard().
// A regular file that is there is never written in place: if no file can be made beside it,
// or the rename onto it cannot be allowed (another user's file in a sticky folder), prepare()
// refuses, since a failed run would lose it or the whole run would be lost. The partial file
// is removed and renamed through the folder it was made in, so that it goes also when that
// folder has been renamed meanwhile.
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
  // The descriptor that the path names ("-", /dev/stdout, /dev/fd/N ...), or -1.
  int descriptor() const { return descriptor_; }
  // One line (without the program's name) for a failed prepare() or commit():
  // "cannot write PATH" or "cannot put PATH in its place", and reason().
  const std::string& error() const { return error_; }
  // Its end, after the path: " (the system's words)", or ": " and more words.
  const std::string& reason() const { return reason_; }

  // Puts the finished file in its place (or writes it to the descriptor named); false (with
  // error()) if that fails, in which case the partial file is removed.
  bool commit();
  // Removes what this run made: the partial file, or a file made in place; never a file
  // or a device that was there before.
  void discard();

  // What this run made and has not put in place: a name in a folder held open.
  struct Made {
    int folder = -1;   // the folder, held open for the life of the program
    std::string name;  // the file's name in it
  };

 private:
  void forget();                           // takes the file out of the registry below
  bool refuse(const std::string& reason);  // false, with error() and reason() set
  bool make_partial(bool there, int& error);
  bool append_to_descriptor();

  std::string path_;  // as the user gave it, for messages
  std::filesystem::path target_;
  std::filesystem::path write_;
  int descriptor_ = -1;
  int waiting_ = -1;  // the bytes for a descriptor, in a file without a name until commit()
  Made made_;         // empty name: none
  std::atomic<const Made*>* slot_ = nullptr;  // its place in the registry
  std::string error_;
  std::string reason_;
};

// `path` with the links at its end followed (at most 40 of them); the rest of the path is
// left as it was given, so that a relative path works at any depth. A link that the system
// would not follow for this user is not followed either: one in a sticky folder that anyone
// may write, whose owner is neither this user nor the folder's owner. There `error`, if
// given, is set to EACCES (0 otherwise), and the link itself is returned.
std::filesystem::path follow_links(const std::filesystem::path& path, int* error = nullptr);

// The open descriptor of this process that `path` names: 1 for "-", N for /dev/fd/N or
// /proc/self/fd/N (also by /dev/stdout, /dev/stderr, or any link to one); -1 for a path that
// names none.
int named_descriptor(const std::string& path);

// A part of a name that no other live process takes: this process's number and a random
// number (process numbers repeat across process namespaces). For the partial files here and
// the partial folders of output_dir.h.
std::string unique_part();

// Removes every file that an OutputFile of this process made and has not put in place yet,
// then every folder registered by made_folder() that is still empty: for a program that ends
// at once on a signal. Async-signal-safe.
void remove_unfinished_outputs();

// A folder that this run made for its outputs, removed by remove_unfinished_outputs() if it
// is empty then, until forget_made_folders(). Register the deepest first.
void made_folder(const std::filesystem::path& folder);
void forget_made_folders();

}  // namespace output
