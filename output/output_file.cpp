// Output files written beside their places (see output_file.h).
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace output {

namespace {

// The files made and not yet in their places, for remove_unfinished_outputs(): the names
// are owned by their OutputFile, which takes them out before it lets go of them. Blocks of
// slots are added as outputs come and never taken away, so that a signal handler can walk
// them at any moment.
constexpr int kSlots = 64;
static_assert(std::atomic<const char*>::is_always_lock_free);
struct Block {
  std::atomic<const char*> slots[kSlots] = {};
  std::atomic<Block*> next{nullptr};
};
Block g_unfinished;

std::atomic<const char*>* claim_slot(const char* name) {
  for (Block* block = &g_unfinished;;) {
    for (std::atomic<const char*>& slot : block->slots) {
      const char* none = nullptr;
      if (slot.compare_exchange_strong(none, name)) return &slot;
    }
    Block* next = block->next.load();
    if (!next) {
      Block* added = new Block;  // (kept for the life of the program)
      if (block->next.compare_exchange_strong(next, added)) {
        next = added;
      } else {
        delete added;
      }
    }
    block = next;
  }
}

// True if an output of this process made `name` and has not finished with it.
bool unfinished(const std::string& name) {
  for (Block* block = &g_unfinished; block; block = block->next.load()) {
    for (std::atomic<const char*>& slot : block->slots) {
      const char* held = slot.load();
      if (held && name == held) return true;
    }
  }
  return false;
}

std::string why(int error) {
  return std::string(" (") + std::strerror(error) + ")";
}

// ".NAME.partial-PID.EXT" beside `target`, short enough for a folder entry; the `n`th other
// choice has "-n" after the PID.
fs::path partial_name(const fs::path& target, int n) {
  const std::string stem = target.filename().stem().string();
  std::string tail = ".partial-" + std::to_string(getpid());
  if (n) tail += '-' + std::to_string(n);
  tail += target.extension().string();
  constexpr size_t kLongestName = 255;
  const size_t room = kLongestName > tail.size() + 1 ? kLongestName - tail.size() - 1 : 0;
  fs::path partial = target;
  std::string name = ".";
  name.append(stem, 0, room);
  name += tail;
  partial.replace_filename(name);
  return partial;
}

// Makes `path` as a new, empty file; errno is set when it cannot.
bool make_new(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::prepare(const std::string& path) {
  path_ = path;
  struct stat st {};
  // What is there, links followed by the system (also those of /proc, which name no path,
  // as /dev/stdout does for a pipe).
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      return refuse(why(EISDIR));
    }
    // A device or a FIFO is written as it is. It is only looked at here: opening a FIFO
    // would take its reader's end of the stream.
    if (access(path.c_str(), W_OK) != 0) {
      return refuse(why(errno));
    }
    target_ = write_ = path;
    return true;
  }
  // The links at the end of the path are followed here, once, so that the file that takes
  // the bytes is the one the link names, and the link stays.
  target_ = follow_links(path);
  const bool there = lstat(target_.c_str(), &st) == 0;
  if (there && S_ISLNK(st.st_mode)) {
    return refuse(why(ELOOP));
  }
  if (!there && errno != ENOENT) {
    return refuse(why(errno));
  }
  if (!there && target_ != fs::path(path)) {
    return refuse(": it is a link to " + target_.string() + ", which is not there");
  }
  if (there && !S_ISREG(st.st_mode)) {
    // (Changed since it was looked at above.)
    return refuse(why(EEXIST));
  }
  if (there) {
    // The file that is there must take writes as it is (not emptied here).
    const int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return refuse(why(errno));
    }
    close(fd);
    // In a sticky folder (as /tmp is) only the file's owner, the folder's owner or root may
    // replace it: said now, not after the whole run.
    const fs::path parent = target_.parent_path();
    struct stat folder {};
    const uid_t me = geteuid();
    if (stat(parent.empty() ? "." : parent.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
        me != 0 && me != st.st_uid && me != folder.st_uid) {
      return refuse(
          why(EPERM) +
          ": it belongs to another user, in a folder where only its owner may replace it");
    }
  }
  // The partial file's name (this process's own) is known to a second signal before the
  // file is there, so that no moment leaves it behind. A name that another output of this
  // process holds is passed over for the next choice.
  bool made = false;
  for (int n = 0; !made; ++n) {
    write_ = partial_name(target_, n);
    if (unfinished(write_.string())) continue;
    made_ = write_.string();
    slot_ = claim_slot(made_.c_str());
    made = make_new(write_);
    if (!made && errno == EEXIST) {
      // Left by an earlier process with this number that was killed: nobody writes it now.
      unlink(write_.c_str());
      made = make_new(write_);
    }
    if (!made) break;
  }
  if (made) {
    // The new file replaces the old one with the old one's permissions.
    if (there) chmod(write_.c_str(), st.st_mode & 0777);
    return true;
  }
  const int error = errno;
  forget();
  made_.clear();
  if (there) {
    return refuse(
        " without putting the file that is there at risk: its folder takes no new file "
        "beside it" +
        why(error));
  }
  // A new name: written in place if the folder takes that file at least.
  write_ = target_;
  if (!make_new(write_)) {
    return refuse(why(errno));
  }
  made_ = write_.string();
  slot_ = claim_slot(made_.c_str());
  return true;
}

bool OutputFile::commit() {
  if (made_.empty() || in_place()) {
    forget();
    made_.clear();
    return true;
  }
  if (rename(write_.c_str(), target_.c_str()) != 0) {
    reason_ = why(errno);
    error_ = "cannot put " + path_ + " in its place" + reason_;
    discard();
    return false;
  }
  forget();
  made_.clear();
  return true;
}

void OutputFile::discard() {
  if (made_.empty()) return;
  unlink(made_.c_str());
  forget();
  made_.clear();
}

bool OutputFile::refuse(const std::string& reason) {
  reason_ = reason;
  error_ = "cannot write " + path_ + reason;
  return false;
}

void OutputFile::forget() {
  if (slot_) slot_->store(nullptr);
  slot_ = nullptr;
}

fs::path follow_links(const fs::path& path) {
  fs::path at = path;
  struct stat st {};
  for (int hops = 0; hops < 40 && lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
    std::error_code error;
    const fs::path to = fs::read_symlink(at, error);
    if (error) break;
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return at;
}

void remove_unfinished_outputs() {
  for (Block* block = &g_unfinished; block; block = block->next.load()) {
    for (std::atomic<const char*>& slot : block->slots) {
      if (const char* name = slot.exchange(nullptr)) unlink(name);
    }
  }
}

}  // namespace output
