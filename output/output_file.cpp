// Output files written beside their places (see output_file.h).
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace output {

namespace {

// The files made and not yet in their places, for remove_unfinished_outputs(): each is
// owned by its OutputFile, which takes it out before it lets go of it. Blocks of slots are
// added as outputs come and never taken away, so that a signal handler can walk them at any
// moment.
constexpr int kSlots = 64;
template <typename T>
struct Block {
  static_assert(std::atomic<T>::is_always_lock_free);
  std::atomic<T> slots[kSlots] = {};
  std::atomic<Block*> next{nullptr};
};
Block<const OutputFile::Made*> g_unfinished;
Block<const char*> g_made_folders;  // (the names are kept for the life of the program)

template <typename T>
std::atomic<T>* claim_slot(Block<T>& first, T item) {
  for (Block<T>* block = &first;;) {
    for (std::atomic<T>& slot : block->slots) {
      T none = nullptr;
      if (slot.compare_exchange_strong(none, item)) return &slot;
    }
    Block<T>* next = block->next.load();
    if (!next) {
      auto* added = new Block<T>;  // (kept for the life of the program)
      if (block->next.compare_exchange_strong(next, added)) {
        next = added;
      } else {
        delete added;
      }
    }
    block = next;
  }
}

std::string why(int error) {
  return std::string(" (") + std::strerror(error) + ")";
}

// The folders that files are made in, held open while an output has a file there, so that
// the file can be renamed and removed in its folder also once the folder has been renamed.
// Each folder is opened once, however many outputs it holds (the frames of a run).
struct Held {
  dev_t dev;
  ino_t ino;
  int fd;
  int users;
};
std::mutex g_folders_mutex;
std::vector<Held> g_folders;

// The folder `folder` (empty: the working folder), held for one more user; -1 (errno set)
// if it cannot be opened.
int folder_fd(const fs::path& folder) {
  const char* name = folder.empty() ? "." : folder.c_str();
  struct stat st {};
  if (stat(name, &st) != 0) return -1;
  const std::lock_guard<std::mutex> lock(g_folders_mutex);
  for (Held& h : g_folders) {
    if (h.dev == st.st_dev && h.ino == st.st_ino) {
      ++h.users;
      return h.fd;
    }
  }
  const int fd = ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    close(fd);
    return -1;
  }
  g_folders.push_back({opened.st_dev, opened.st_ino, fd, 1});
  return fd;
}

// One user fewer of the folder open on `fd`; closed when it has none.
void release_folder(int fd) {
  const std::lock_guard<std::mutex> lock(g_folders_mutex);
  for (auto it = g_folders.begin(); it != g_folders.end(); ++it) {
    if (it->fd != fd) continue;
    if (--it->users == 0) {
      close(it->fd);
      g_folders.erase(it);
    }
    return;
  }
}

constexpr size_t kLongestName = 255;

// The partial file's name beside `target`: ".NAME.partial-UNIQUE.EXT", NAME cut to fit a
// folder entry; the short form ".partial-UNIQUE" with what of the extension fits.
std::string partial_name(const fs::path& target, bool short_form) {
  const std::string extension = target.extension().string();
  const std::string tail = ".partial-" + unique_part();
  if (short_form) {
    std::string name = tail;
    if (extension.size() + tail.size() <= kLongestName) name += extension;
    return name;
  }
  const std::string stem = target.filename().stem().string();
  const size_t fixed = 1 + tail.size() + extension.size();
  const size_t room = kLongestName > fixed ? kLongestName - fixed : 0;
  std::string name = ".";
  name.append(stem, 0, room);
  name += tail;
  name += extension;
  return name;
}

// Makes `name` in `folder` as a new, empty file; errno is set when it cannot.
bool make_new(int folder, const std::string& name) {
  const int fd =
      openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// True if `path` has a name at its end (not "new/", ".", "..").
bool names_a_file(const std::string& path) {
  const fs::path name = fs::path(path).filename();
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

std::string unique_part() {
  uint32_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    static std::atomic<uint32_t> counter{0};
    random = static_cast<uint32_t>(time(nullptr)) * 2654435761u + counter++;
  }
  char text[40];
  std::snprintf(text, sizeof text, "%d-%08x", static_cast<int>(getpid()), random);
  return text;
}

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::prepare(const std::string& path) {
  path_ = path;
  if (path.empty()) {
    reason_ = why(ENOENT);
    error_ = "cannot write ''" + reason_;
    return false;
  }
  descriptor_ = named_descriptor(path);
  struct stat st {};
  if (descriptor_ >= 0) {
    if (fstat(descriptor_, &st) != 0) return refuse(why(errno));
    if (S_ISREG(st.st_mode)) {
      // (Said now, not after the whole run.)
      if ((fcntl(descriptor_, F_GETFL) & O_ACCMODE) == O_RDONLY) return refuse(why(EBADF));
      // The stream is written as it is, where it stands: the bytes wait in a file of their
      // own without a name, in the folder of the file it holds (or in memory, when that file
      // has no name), and go to the stream when they are whole.
      std::error_code error;
      target_ = fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor_), error);
      struct stat file {};
      const bool named = !error && stat(target_.c_str(), &file) == 0 && file.st_dev == st.st_dev &&
                         file.st_ino == st.st_ino;
      const fs::path folder = named ? target_.parent_path() : fs::path();
      waiting_ = named ? ::open(folder.empty() ? "." : folder.c_str(),
                                O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)
                       : -1;
      if (waiting_ < 0) waiting_ = memfd_create("output", MFD_CLOEXEC);
      if (waiting_ < 0) return refuse(why(errno));
      write_ = "/proc/self/fd/" + std::to_string(waiting_);
      return true;
    }
  }
  // (Standard output as "-" is looked at by its name in /proc.)
  const std::string name = path == "-" ? "/proc/self/fd/1" : path;
  int link_error = 0;
  const fs::path followed = follow_links(name, &link_error);
  if (link_error) {
    return refuse(why(link_error) +
                  ": a link in a sticky folder that is neither yours nor the folder owner's "
                  "is not followed");
  }
  // What is there, links followed by the system (also those of /proc, which name no path,
  // as /dev/stdout does for a pipe).
  if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      return refuse(why(EISDIR));
    }
    if (S_ISSOCK(st.st_mode)) {
      return refuse(": it is a socket, which cannot be opened as a file");
    }
    // A device or a FIFO is written as it is. It is only looked at here: opening a FIFO
    // would take its reader's end of the stream.
    if (access(name.c_str(), W_OK) != 0) {
      return refuse(why(errno));
    }
    target_ = write_ = name;
    return true;
  }
  if (!names_a_file(path)) {
    return refuse(": that is the name of a folder, not of a file");
  }
  // The links at the end of the path are followed here, once, so that the file that takes
  // the bytes is the one the link names, and the link stays.
  target_ = followed;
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
  int error = 0;
  if (make_partial(there, error)) {
    // The new file replaces the old one with the old one's permissions.
    if (there) fchmodat(made_.folder, made_.name.c_str(), st.st_mode & 0777, 0);
    return true;
  }
  if (there) {
    return refuse(
        " without putting the file that is there at risk: its folder takes no new file "
        "beside it" +
        why(error));
  }
  // A new name: written in place if the folder takes that file at least.
  const int folder = folder_fd(target_.parent_path());
  if (folder < 0) {
    return refuse(why(error));
  }
  made_ = {folder, target_.filename().string()};
  slot_ = claim_slot(g_unfinished, static_cast<const Made*>(&made_));
  if (!make_new(folder, made_.name)) {
    const int failed = errno;
    forget();
    return refuse(why(failed));
  }
  write_ = target_;
  return true;
}

// The partial file beside target_, made new under a name that is this process's alone; its
// name is known to a second signal before the file is there, so that no moment leaves it
// behind. Beside a file that is there, a short name is taken where the long one does not fit
// (a new file is written in place instead). False, with the system's reason in `error`, if
// the folder takes none.
bool OutputFile::make_partial(bool there, int& error) {
  bool short_form = false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int folder = folder_fd(target_.parent_path());
    if (folder < 0) {
      error = errno;
      return false;
    }
    made_ = {folder, partial_name(target_, short_form)};
    slot_ = claim_slot(g_unfinished, static_cast<const Made*>(&made_));
    if (make_new(folder, made_.name)) {
      write_ = target_.parent_path() / made_.name;
      return true;
    }
    error = errno;
    forget();
    if (error == ENAMETOOLONG && there && !short_form) {
      short_form = true;
    } else if (error != EEXIST) {
      return false;
    }
  }
  return false;
}

bool OutputFile::commit() {
  if (waiting_ >= 0) return append_to_descriptor();
  if (made_.name.empty() || in_place()) {
    forget();
    return true;
  }
  if (renameat(made_.folder, made_.name.c_str(), made_.folder, target_.filename().c_str()) != 0) {
    reason_ = why(errno);
    error_ = "cannot put " + path_ + " in its place" + reason_;
    discard();
    return false;
  }
  forget();
  return true;
}

// Writes the bytes that wait to the descriptor named, where it stands, and lets them go.
bool OutputFile::append_to_descriptor() {
  if (descriptor_ == STDOUT_FILENO) std::fflush(stdout);
  int error = lseek(waiting_, 0, SEEK_SET) < 0 ? errno : 0;
  std::vector<char> buffer(1 << 20);
  while (!error) {
    const ssize_t n = read(waiting_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < n && !error;) {
      const ssize_t w = write(descriptor_, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) error = errno;
      if (w > 0) done += w;
    }
  }
  discard();
  if (!error) return true;
  reason_ = why(error);
  error_ = "cannot write " + path_ + reason_;
  return false;
}

void OutputFile::discard() {
  if (waiting_ >= 0) close(waiting_);
  waiting_ = -1;
  if (made_.name.empty()) return;
  unlinkat(made_.folder, made_.name.c_str(), 0);
  forget();
}

bool OutputFile::refuse(const std::string& reason) {
  reason_ = reason;
  error_ = "cannot write " + path_ + reason;
  return false;
}

void OutputFile::forget() {
  if (slot_) slot_->store(nullptr);
  slot_ = nullptr;
  if (made_.folder >= 0) release_folder(made_.folder);
  made_ = {};
}

fs::path follow_links(const fs::path& path, int* error) {
  if (error) *error = 0;
  fs::path at = path;
  struct stat st {};
  for (int hops = 0; hops < 40 && lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
    // The system's rule for links in sticky folders that anyone may write (as /tmp is): one
    // is followed only by its owner or when it is the folder owner's.
    struct stat folder {};
    const fs::path parent = at.parent_path();
    if (stat(parent.empty() ? "." : parent.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
        (folder.st_mode & S_IWOTH) && st.st_uid != geteuid() && st.st_uid != folder.st_uid) {
      if (error) *error = EACCES;
      break;
    }
    std::error_code failed;
    const fs::path to = fs::read_symlink(at, failed);
    if (failed) break;
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return at;
}

int named_descriptor(const std::string& path) {
  if (path == "-") return STDOUT_FILENO;
  std::error_code error;
  fs::path fds;  // /proc/self/fd as the system names it, looked up only for a name of digits
  fs::path at = path;
  struct stat st {};
  for (int hops = 0; hops < 40; ++hops) {
    const std::string name = at.filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
        name.size() < 9) {
      if (fds.empty()) fds = fs::canonical("/proc/self/fd", error);
      if (error) return -1;
      const fs::path parent = at.parent_path();
      const fs::path folder = fs::canonical(parent.empty() ? "." : parent, error);
      if (!error && folder == fds) return std::stoi(name);
    }
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
    const fs::path to = fs::read_symlink(at, error);
    if (error) return -1;
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return -1;
}

void remove_unfinished_outputs() {
  for (auto* block = &g_unfinished; block; block = block->next.load()) {
    for (auto& slot : block->slots) {
      if (const OutputFile::Made* made = slot.exchange(nullptr)) {
        unlinkat(made->folder, made->name.c_str(), 0);
      }
    }
  }
  // The folders, deepest first (as they were registered).
  for (auto* block = &g_made_folders; block; block = block->next.load()) {
    for (auto& slot : block->slots) {
      if (const char* folder = slot.exchange(nullptr)) rmdir(folder);
    }
  }
}

void made_folder(const fs::path& folder) {
  static std::mutex mutex;
  static std::deque<std::string> names;  // (a deque does not move what it holds)
  const std::lock_guard<std::mutex> lock(mutex);
  names.push_back(folder.string());
  claim_slot(g_made_folders, names.back().c_str());
}

void forget_made_folders() {
  for (auto* block = &g_made_folders; block; block = block->next.load()) {
    for (auto& slot : block->slots) slot.store(nullptr);
  }
}

}  // namespace output
