// latency_fs: a pass-through FUSE file system that makes a local folder behave like a file server.
//
//   latency_fs [--delay-us=N] [--counts=FILE] SOURCE MOUNTPOINT [-o FUSE_OPTIONS]
//
// Every request that would be a round trip to a server (a name lookup, an attribute read, a
// listing, an open, a read or write, a close, an extended attribute) waits N microseconds before
// it is served. The kernel is told to cache nothing: names, missing names, attributes and file data
// all expire at once, so every call a program makes on the mount reaches this process.
//
// Requests are counted by kind. FILE gets the counts, one "kind count waited" line per kind
// (waited is 1 for the kinds that pay the delay), whenever the process receives SIGUSR1 and once
// more when the file system is unmounted. The file is replaced whole, so a reader never sees half.
//
// Up to 64 requests are served at once (-o max_threads=N changes that). The process stays in the
// foreground, so whoever starts it knows its PID; unmount with fusermount3 -u MOUNTPOINT.

#define FUSE_USE_VERSION 314

#include <fuse_lowlevel.h>

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

enum class Request : std::size_t {
    Lookup, Forget, Getattr, Setattr, Readlink, Unlink, Open, Read, Write, Flush, Release, Fsync,
    Opendir, Readdir, Releasedir, Statfs, Getxattr, Listxattr, Access, Create, KindCount
};

struct RequestKind {
    const char* name;
    // Forget, release and releasedir are sent by the kernel without waiting for the answer, so a
    // delay there would cost the caller nothing; it would only tie up a worker thread.
    bool waits;
};

constexpr std::size_t kRequestKindCount = static_cast<std::size_t>(Request::KindCount);
constexpr std::array<RequestKind, kRequestKindCount> kRequestKinds{{
    {"lookup", true}, {"forget", false}, {"getattr", true}, {"setattr", true}, {"readlink", true},
    {"unlink", true}, {"open", true}, {"read", true}, {"write", true}, {"flush", true},
    {"release", false}, {"fsync", true}, {"opendir", true}, {"readdir", true}, {"releasedir", false},
    {"statfs", true}, {"getxattr", true}, {"listxattr", true}, {"access", true}, {"create", true},
}};

constexpr unsigned kDefaultMaxThreads = 64;

// A file or folder the kernel knows by a node id. Named by its path in the source folder (no
// renames are served, so a path stays right) and keyed by its source identity, so that a hard link
// reached by two names is one node, as it is on the source.
struct Node {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t lookups = 0;
};

// A folder's entries, read whole at opendir; readdir hands them out from an index.
struct ListedEntry {
    std::string name;
    ino_t inode = 0;
    unsigned char type = DT_UNKNOWN;
};
using Listing = std::vector<ListedEntry>;

struct FileSystem {
    std::string source;
    std::chrono::microseconds delay{0};
    std::string countsPath;
    std::array<std::atomic<std::uint64_t>, kRequestKindCount> counts{};
    std::mutex countsFileLock;
    std::atomic<bool> unmounted{false};

    std::mutex nodesLock;
    std::unordered_map<fuse_ino_t, Node> nodes;
    std::map<std::pair<dev_t, ino_t>, fuse_ino_t> nodeIds;
    fuse_ino_t nextNodeId = FUSE_ROOT_ID + 1;

    std::mutex listingsLock;
    std::unordered_map<std::uint64_t, std::shared_ptr<const Listing>> listings;
    std::uint64_t nextListingId = 1;
};

FileSystem& Fs(fuse_req_t req) { return *static_cast<FileSystem*>(fuse_req_userdata(req)); }

// Counts the request and, for the kinds a caller waits on, plays the round trip.
FileSystem& Arrive(fuse_req_t req, Request kind) {
    FileSystem& fs = Fs(req);
    const auto index = static_cast<std::size_t>(kind);
    fs.counts.at(index).fetch_add(1, std::memory_order_relaxed);
    if (kRequestKinds[index].waits && fs.delay.count() > 0) {
        std::this_thread::sleep_for(fs.delay);
    }
    return fs;
}

bool NodePath(FileSystem& fs, fuse_ino_t id, std::string& path) {
    const std::lock_guard<std::mutex> lock(fs.nodesLock);
    const auto found = fs.nodes.find(id);
    if (found == fs.nodes.end()) {
        return false;
    }
    path = found->second.path;
    return true;
}

bool ChildPath(FileSystem& fs, fuse_ino_t parent, const char* name, std::string& path) {
    if (!NodePath(fs, parent, path)) {
        return false;
    }
    path.append("/").append(name);
    return true;
}

// These answer ESTALE for a node id the kernel should no longer use.
bool NodePathOrStale(fuse_req_t req, FileSystem& fs, fuse_ino_t id, std::string& path) {
    if (NodePath(fs, id, path)) {
        return true;
    }
    fuse_reply_err(req, ESTALE);
    return false;
}

bool ChildPathOrStale(fuse_req_t req, FileSystem& fs, fuse_ino_t parent, const char* name, std::string& path) {
    if (ChildPath(fs, parent, name, path)) {
        return true;
    }
    fuse_reply_err(req, ESTALE);
    return false;
}

// Hands the kernel one more reference to the node at path, creating the node on first sight.
fuse_ino_t Remember(FileSystem& fs, const std::string& path, const struct stat& status) {
    const std::lock_guard<std::mutex> lock(fs.nodesLock);
    const auto key = std::make_pair(status.st_dev, status.st_ino);
    auto found = fs.nodeIds.find(key);
    if (found == fs.nodeIds.end()) {
        found = fs.nodeIds.emplace(key, fs.nextNodeId++).first;
        fs.nodes.emplace(found->second, Node{path, status.st_dev, status.st_ino, 0});
    }
    Node& node = fs.nodes.at(found->second);
    // The latest name wins: an earlier one of a hard link may have been removed since.
    node.path = path;
    ++node.lookups;
    return found->second;
}

void Forget(FileSystem& fs, fuse_ino_t id, std::uint64_t count) {
    const std::lock_guard<std::mutex> lock(fs.nodesLock);
    const auto found = fs.nodes.find(id);
    if (id == FUSE_ROOT_ID || found == fs.nodes.end()) {
        return;
    }
    Node& node = found->second;
    node.lookups = count < node.lookups ? node.lookups - count : 0;
    if (node.lookups == 0) {
        fs.nodeIds.erase(std::make_pair(node.device, node.inode));
        fs.nodes.erase(found);
    }
}

fuse_entry_param EntryFor(FileSystem& fs, const std::string& path, const struct stat& status) {
    fuse_entry_param entry{};
    entry.ino = Remember(fs, path, status);
    entry.attr = status;
    entry.attr_timeout = 0.0;
    entry.entry_timeout = 0.0;
    return entry;
}

void ReplyErrno(fuse_req_t req) { fuse_reply_err(req, errno); }

int Descriptor(const fuse_file_info* fi) { return static_cast<int>(fi->fh); }

void OnInit(void* /*userdata*/, fuse_conn_info* conn) {
    // A file server truncates in the open request itself; without this the kernel sends a setattr.
    if ((conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) {
        conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
    }
    conn->want &= ~static_cast<unsigned>(FUSE_CAP_WRITEBACK_CACHE | FUSE_CAP_READDIRPLUS |
                                         FUSE_CAP_READDIRPLUS_AUTO);
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    FileSystem& fs = Arrive(req, Request::Lookup);
    std::string path;
    struct stat status {};
    if (!ChildPathOrStale(req, fs, parent, name, path)) {
        return;
    }
    if (lstat(path.c_str(), &status) != 0) {
        // An error rather than a zero node id: the kernel does not keep the missing name.
        ReplyErrno(req);
        return;
    }
    const fuse_entry_param entry = EntryFor(fs, path, status);
    if (fuse_reply_entry(req, &entry) != 0) {
        Forget(fs, entry.ino, 1);
    }
}

void OnForget(fuse_req_t req, fuse_ino_t id, std::uint64_t count) {
    Forget(Arrive(req, Request::Forget), id, count);
    fuse_reply_none(req);
}

void OnForgetMulti(fuse_req_t req, std::size_t count, fuse_forget_data* forgets) {
    FileSystem& fs = Arrive(req, Request::Forget);
    for (std::size_t i = 0; i < count; ++i) {
        Forget(fs, forgets[i].ino, forgets[i].nlookup);
    }
    fuse_reply_none(req);
}

void ReplyAttributes(fuse_req_t req, FileSystem& fs, fuse_ino_t id, const fuse_file_info* fi) {
    struct stat status {};
    std::string path;
    if (fi != nullptr) {
        if (fstat(Descriptor(fi), &status) != 0) {
            ReplyErrno(req);
            return;
        }
    } else if (!NodePathOrStale(req, fs, id, path)) {
        return;
    } else if (lstat(path.c_str(), &status) != 0) {
        ReplyErrno(req);
        return;
    }
    fuse_reply_attr(req, &status, 0.0);
}

void OnGetattr(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) {
    ReplyAttributes(req, Arrive(req, Request::Getattr), id, fi);
}

timespec TimeToSet(int toSet, int given, int now, const timespec& value) {
    if ((toSet & now) != 0) {
        return timespec{0, UTIME_NOW};
    }
    return (toSet & given) != 0 ? value : timespec{0, UTIME_OMIT};
}

// Applies the changes asked for, through the open file where the kernel names one.
int ChangeAttributes(const std::string& path, int fd, const struct stat* attr, int toSet) {
    if ((toSet & FUSE_SET_ATTR_MODE) != 0 &&
        (fd >= 0 ? fchmod(fd, attr->st_mode) : chmod(path.c_str(), attr->st_mode)) != 0) {
        return errno;
    }
    if ((toSet & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) {
        const uid_t uid = (toSet & FUSE_SET_ATTR_UID) != 0 ? attr->st_uid : static_cast<uid_t>(-1);
        const gid_t gid = (toSet & FUSE_SET_ATTR_GID) != 0 ? attr->st_gid : static_cast<gid_t>(-1);
        if ((fd >= 0 ? fchown(fd, uid, gid) : lchown(path.c_str(), uid, gid)) != 0) {
            return errno;
        }
    }
    if ((toSet & FUSE_SET_ATTR_SIZE) != 0 &&
        (fd >= 0 ? ftruncate(fd, attr->st_size) : truncate(path.c_str(), attr->st_size)) != 0) {
        return errno;
    }
    if ((toSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) != 0) {
        const std::array<timespec, 2> times{
            TimeToSet(toSet, FUSE_SET_ATTR_ATIME, FUSE_SET_ATTR_ATIME_NOW, attr->st_atim),
            TimeToSet(toSet, FUSE_SET_ATTR_MTIME, FUSE_SET_ATTR_MTIME_NOW, attr->st_mtim)};
        if ((fd >= 0 ? futimens(fd, times.data())
                     : utimensat(AT_FDCWD, path.c_str(), times.data(), AT_SYMLINK_NOFOLLOW)) != 0) {
            return errno;
        }
    }
    return 0;
}

void OnSetattr(fuse_req_t req, fuse_ino_t id, struct stat* attr, int toSet, fuse_file_info* fi) {
    FileSystem& fs = Arrive(req, Request::Setattr);
    std::string path;
    if (!NodePathOrStale(req, fs, id, path)) {
        return;
    }
    const int error = ChangeAttributes(path, fi != nullptr ? Descriptor(fi) : -1, attr, toSet);
    if (error != 0) {
        fuse_reply_err(req, error);
        return;
    }
    ReplyAttributes(req, fs, id, fi);
}

void OnReadlink(fuse_req_t req, fuse_ino_t id) {
    FileSystem& fs = Arrive(req, Request::Readlink);
    std::string path;
    if (!NodePathOrStale(req, fs, id, path)) {
        return;
    }
    std::array<char, PATH_MAX + 1> target{};
    const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
    if (length < 0) {
        ReplyErrno(req);
        return;
    }
    fuse_reply_readlink(req, target.data());
}

void OnUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    FileSystem& fs = Arrive(req, Request::Unlink);
    std::string path;
    if (!ChildPathOrStale(req, fs, parent, name, path)) {
        return;
    }
    fuse_reply_err(req, unlink(path.c_str()) == 0 ? 0 : errno);
}

// Every read and write goes to this process, and no data outlives an open.
void Uncached(fuse_file_info* fi, int fd) {
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->direct_io = 1;
    fi->keep_cache = 0;
}

void OnOpen(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) {
    FileSystem& fs = Arrive(req, Request::Open);
    std::string path;
    if (!NodePathOrStale(req, fs, id, path)) {
        return;
    }
    const int fd = open(path.c_str(), fi->flags | O_CLOEXEC);
    if (fd < 0) {
        ReplyErrno(req);
        return;
    }
    Uncached(fi, fd);
    if (fuse_reply_open(req, fi) != 0) {
        close(fd);
    }
}

void OnCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
    FileSystem& fs = Arrive(req, Request::Create);
    std::string path;
    if (!ChildPathOrStale(req, fs, parent, name, path)) {
        return;
    }
    const int fd = open(path.c_str(), fi->flags | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) {
        ReplyErrno(req);
        return;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        ReplyErrno(req);
        close(fd);
        return;
    }
    const fuse_entry_param entry = EntryFor(fs, path, status);
    Uncached(fi, fd);
    if (fuse_reply_create(req, &entry, fi) != 0) {
        Forget(fs, entry.ino, 1);
        close(fd);
    }
}

void OnRead(fuse_req_t req, fuse_ino_t /*id*/, std::size_t size, off_t offset, fuse_file_info* fi) {
    Arrive(req, Request::Read);
    thread_local std::vector<char> buffer;
    buffer.resize(size);
    const ssize_t got = pread(Descriptor(fi), buffer.data(), size, offset);
    if (got < 0) {
        ReplyErrno(req);
        return;
    }
    fuse_reply_buf(req, buffer.data(), static_cast<std::size_t>(got));
}

void OnWrite(fuse_req_t req, fuse_ino_t /*id*/, const char* data, std::size_t size, off_t offset,
             fuse_file_info* fi) {
    Arrive(req, Request::Write);
    const ssize_t put = pwrite(Descriptor(fi), data, size, offset);
    if (put < 0) {
        ReplyErrno(req);
        return;
    }
    fuse_reply_write(req, static_cast<std::size_t>(put));
}

void OnFlush(fuse_req_t req, fuse_ino_t /*id*/, fuse_file_info* fi) {
    Arrive(req, Request::Flush);
    // A close of a duplicate reports what a close of the file would, and leaves it open for release.
    const int duplicate = dup(Descriptor(fi));
    fuse_reply_err(req, (duplicate >= 0 && close(duplicate) == 0) ? 0 : errno);
}

void OnRelease(fuse_req_t req, fuse_ino_t /*id*/, fuse_file_info* fi) {
    Arrive(req, Request::Release);
    close(Descriptor(fi));
    fuse_reply_err(req, 0);
}

void OnFsync(fuse_req_t req, fuse_ino_t /*id*/, int dataOnly, fuse_file_info* fi) {
    Arrive(req, Request::Fsync);
    const int result = dataOnly != 0 ? fdatasync(Descriptor(fi)) : fsync(Descriptor(fi));
    fuse_reply_err(req, result == 0 ? 0 : errno);
}

bool ReadListing(const std::string& path, Listing& listing) {
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) {
        return false;
    }
    int readError = 0;
    for (;;) {
        // readdir leaves errno alone at the end of the folder and sets it on an error.
        errno = 0;
        const dirent* entry = readdir(folder);
        if (entry == nullptr) {
            readError = errno;
            break;
        }
        listing.push_back(ListedEntry{entry->d_name, entry->d_ino, entry->d_type});
    }
    closedir(folder);
    errno = readError;
    return readError == 0;
}

void OnOpendir(fuse_req_t req, fuse_ino_t id, fuse_file_info* fi) {
    FileSystem& fs = Arrive(req, Request::Opendir);
    std::string path;
    if (!NodePathOrStale(req, fs, id, path)) {
        return;
    }
    auto listing = std::make_shared<Listing>();
    if (!ReadListing(path, *listing)) {
        ReplyErrno(req);
        return;
    }
    std::uint64_t listingId = 0;
    {
        const std::lock_guard<std::mutex> lock(fs.listingsLock);
        listingId = fs.nextListingId++;
        fs.listings.emplace(listingId, std::move(listing));
    }
    fi->fh = listingId;
    fi->cache_readdir = 0;
    if (fuse_reply_open(req, fi) != 0) {
        const std::lock_guard<std::mutex> lock(fs.listingsLock);
        fs.listings.erase(listingId);
    }
}

std::shared_ptr<const Listing> FindListing(FileSystem& fs, std::uint64_t listingId) {
    const std::lock_guard<std::mutex> lock(fs.listingsLock);
    const auto found = fs.listings.find(listingId);
    return found == fs.listings.end() ? nullptr : found->second;
}

void OnReaddir(fuse_req_t req, fuse_ino_t /*id*/, std::size_t size, off_t offset, fuse_file_info* fi) {
    FileSystem& fs = Arrive(req, Request::Readdir);
    const std::shared_ptr<const Listing> listing = FindListing(fs, fi->fh);
    if (listing == nullptr || offset < 0) {
        fuse_reply_err(req, EBADF);
        return;
    }
    thread_local std::vector<char> buffer;
    buffer.resize(size);
    std::size_t used = 0;
    // The offset handed back with each entry is the index of the one after it.
    for (auto next = static_cast<std::size_t>(offset); next < listing->size(); ++next) {
        const ListedEntry& entry = (*listing)[next];
        struct stat status {};
        status.st_ino = entry.inode;
        status.st_mode = static_cast<mode_t>(DTTOIF(entry.type));
        const std::size_t needed = fuse_add_direntry(req, buffer.data() + used, size - used, entry.name.c_str(),
                                                     &status, static_cast<off_t>(next + 1));
        if (needed > size - used) {
            break;
        }
        used += needed;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void OnReleasedir(fuse_req_t req, fuse_ino_t /*id*/, fuse_file_info* fi) {
    FileSystem& fs = Arrive(req, Request::Releasedir);
    {
        const std::lock_guard<std::mutex> lock(fs.listingsLock);
        fs.listings.erase(fi->fh);
    }
    fuse_reply_err(req, 0);
}

void OnStatfs(fuse_req_t req, fuse_ino_t id) {
    FileSystem& fs = Arrive(req, Request::Statfs);
    std::string path;
    struct statvfs status {};
    if (!NodePathOrStale(req, fs, id, path)) {
        return;
    }
    if (statvfs(path.c_str(), &status) != 0) {
        ReplyErrno(req);
        return;
    }
    fuse_reply_statfs(req, &status);
}

// A size of 0 asks for the length only; otherwise the value, or ERANGE if it does not fit.
template <typename Query>
void ReplyXattrQuery(fuse_req_t req, std::size_t size, Query query) {
    if (size == 0) {
        const ssize_t length = query(nullptr, 0);
        if (length < 0) {
            ReplyErrno(req);
            return;
        }
        fuse_reply_xattr(req, static_cast<std::size_t>(length));
        return;
    }
    thread_local std::vector<char> buffer;
    buffer.resize(size);
    const ssize_t length = query(buffer.data(), size);
    if (length < 0) {
        ReplyErrno(req);
        return;
    }
    fuse_reply_buf(req, buffer.data(), static_cast<std::size_t>(length));
}

void OnGetxattr(fuse_req_t req, fuse_ino_t id, const char* name, std::size_t size) {
    FileSystem& fs = Arrive(req, Request::Getxattr);
    std::string path;
    if (!NodePathOrStale(req, fs, id, path)) {
        return;
    }
    ReplyXattrQuery(req, size, [&path, name](char* value, std::size_t capacity) {
        return lgetxattr(path.c_str(), name, value, capacity);
    });
}

void OnListxattr(fuse_req_t req, fuse_ino_t id, std::size_t size) {
    FileSystem& fs = Arrive(req, Request::Listxattr);
    std::string path;
    if (!NodePathOrStale(req, fs, id, path)) {
        return;
    }
    ReplyXattrQuery(req, size, [&path](char* names, std::size_t capacity) {
        return llistxattr(path.c_str(), names, capacity);
    });
}

void OnAccess(fuse_req_t req, fuse_ino_t id, int mask) {
    FileSystem& fs = Arrive(req, Request::Access);
    std::string path;
    if (!NodePathOrStale(req, fs, id, path)) {
        return;
    }
    fuse_reply_err(req, access(path.c_str(), mask) == 0 ? 0 : errno);
}

fuse_lowlevel_ops Operations() {
    fuse_lowlevel_ops ops{};
    ops.init = OnInit;
    ops.lookup = OnLookup;
    ops.forget = OnForget;
    ops.forget_multi = OnForgetMulti;
    ops.getattr = OnGetattr;
    ops.setattr = OnSetattr;
    ops.readlink = OnReadlink;
    ops.unlink = OnUnlink;
    ops.open = OnOpen;
    ops.create = OnCreate;
    ops.read = OnRead;
    ops.write = OnWrite;
    ops.flush = OnFlush;
    ops.release = OnRelease;
    ops.fsync = OnFsync;
    ops.opendir = OnOpendir;
    ops.readdir = OnReaddir;
    ops.releasedir = OnReleasedir;
    ops.statfs = OnStatfs;
    ops.getxattr = OnGetxattr;
    ops.listxattr = OnListxattr;
    ops.access = OnAccess;
    return ops;
}

std::string CountsText(const FileSystem& fs) {
    std::string text;
    for (std::size_t i = 0; i < kRequestKindCount; ++i) {
        text.append(kRequestKinds[i].name)
            .append(" ")
            .append(std::to_string(fs.counts.at(i).load(std::memory_order_relaxed)))
            .append(kRequestKinds[i].waits ? " 1\n" : " 0\n");
    }
    return text;
}

// Written aside and renamed over the file, so that a reader sees the old counts or the new ones.
bool WriteCounts(FileSystem& fs) {
    const std::lock_guard<std::mutex> lock(fs.countsFileLock);
    const std::string text = CountsText(fs);
    const std::string temporary = fs.countsPath + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed && std::rename(temporary.c_str(), fs.countsPath.c_str()) == 0;
}

void ReportCountsFailure(const FileSystem& fs) {
    static_cast<void>(std::fprintf(stderr, "latency_fs: cannot write %s\n", fs.countsPath.c_str()));
}

// Until the file system is unmounted, each SIGUSR1 writes the counts.
void WriteCountsOnSignal(FileSystem* fs, sigset_t signals) {
    for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0 || fs->unmounted.load()) {
            return;
        }
        if (!WriteCounts(*fs)) {
            ReportCountsFailure(*fs);
        }
    }
}

struct Settings {
    unsigned delayUs = 0;
    char* counts = nullptr;
    char* source = nullptr;
    int help = 0;
};

constexpr int kKeepArgument = 1;
constexpr int kDropArgument = 0;

// The first plain argument is the source folder; the mount point and FUSE's own options are left
// for fuse_parse_cmdline.
int TakeSource(void* data, const char* argument, int key, fuse_args* /*args*/) {
    auto* settings = static_cast<Settings*>(data);
    if (key == FUSE_OPT_KEY_NONOPT && settings->source == nullptr) {
        settings->source = strdup(argument);
        return kDropArgument;
    }
    return kKeepArgument;
}

void PrintUsage() {
    static_cast<void>(std::printf(
        "usage: latency_fs [--delay-us=N] [--counts=FILE] SOURCE MOUNTPOINT [options]\n"
        "Mirrors SOURCE at MOUNTPOINT; each request that would cross a network waits N microseconds.\n"
        "Request counts go to FILE on SIGUSR1 and at unmount. Stays in the foreground;\n"
        "unmount with: fusermount3 -u MOUNTPOINT\n\n"));
    fuse_cmdline_help();
    fuse_lowlevel_help();
}

int Serve(fuse_session* session, const fuse_cmdline_opts& options) {
    if (options.singlethread != 0) {
        return fuse_session_loop(session);
    }
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(config, static_cast<unsigned>(options.clone_fd));
    fuse_loop_cfg_set_max_threads(config, options.max_threads);
    if (options.max_idle_threads != UINT_MAX) {
        fuse_loop_cfg_set_idle_threads(config, options.max_idle_threads);
    }
    const int result = fuse_session_loop_mt(session, config);
    fuse_loop_cfg_destroy(config);
    return result;
}

int Mount(FileSystem& fs, fuse_args& args, const fuse_cmdline_opts& options) {
    const fuse_lowlevel_ops ops = Operations();
    fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, &fs);
    if (session == nullptr) {
        return 1;
    }
    int result = 1;
    if (fuse_set_signal_handlers(session) == 0) {
        if (fuse_session_mount(session, options.mountpoint) == 0) {
            result = Serve(session, options) == 0 ? 0 : 1;
            fuse_session_unmount(session);
        }
        fuse_remove_signal_handlers(session);
    }
    fuse_session_destroy(session);
    return result;
}

bool PrepareFileSystem(FileSystem& fs, const Settings& settings) {
    char* source = settings.source == nullptr ? nullptr : realpath(settings.source, nullptr);
    struct stat status {};
    if (source == nullptr || stat(source, &status) != 0 || !S_ISDIR(status.st_mode)) {
        static_cast<void>(std::fprintf(stderr, "latency_fs: SOURCE must name a folder\n"));
        std::free(source);
        return false;
    }
    fs.source = source;
    std::free(source);
    fs.delay = std::chrono::microseconds(settings.delayUs);
    fs.countsPath = settings.counts == nullptr ? "" : settings.counts;
    fs.nodes.emplace(FUSE_ROOT_ID, Node{fs.source, status.st_dev, status.st_ino, 1});
    return true;
}

// Runs after the options are parsed; returns the process's exit status.
int Run(fuse_args& args, const Settings& settings, const fuse_cmdline_opts& options) {
    auto fs = std::make_unique<FileSystem>();
    if (!PrepareFileSystem(*fs, settings)) {
        return 1;
    }
    // Sleeps would otherwise run up to 50 us long (the default timer slack); threads inherit this.
    static_cast<void>(prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL));
    if (fs->countsPath.empty()) {
        return Mount(*fs, args, options);
    }
    // Blocked before any worker thread starts, so that only the reporting thread takes it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread reporter(WriteCountsOnSignal, fs.get(), signals);
    const int result = Mount(*fs, args, options);
    fs->unmounted.store(true);
    pthread_kill(reporter.native_handle(), SIGUSR1);
    reporter.join();
    if (!WriteCounts(*fs)) {
        ReportCountsFailure(*fs);
        return 1;
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    Settings settings;
    const std::array<fuse_opt, 5> specs{{
        {"--delay-us=%u", offsetof(Settings, delayUs), 0},
        {"--counts=%s", offsetof(Settings, counts), 0},
        {"-h", offsetof(Settings, help), 1},
        {"--help", offsetof(Settings, help), 1},
        FUSE_OPT_END,
    }};
    if (fuse_opt_parse(&args, &settings, specs.data(), TakeSource) != 0) {
        return 1;
    }
    if (settings.help != 0) {
        PrintUsage();
        return 0;
    }
    // Inserted ahead of the caller's options so that a -o max_threads=N of theirs still wins.
    const std::string maxThreads = "-omax_threads=" + std::to_string(kDefaultMaxThreads);
    fuse_cmdline_opts options{};
    if (fuse_opt_insert_arg(&args, 1, maxThreads.c_str()) != 0 || fuse_parse_cmdline(&args, &options) != 0) {
        return 1;
    }
    int result = 1;
    if (options.mountpoint == nullptr || settings.source == nullptr) {
        static_cast<void>(std::fprintf(stderr, "usage: latency_fs [--delay-us=N] [--counts=FILE] SOURCE MOUNTPOINT\n"));
    } else {
        result = Run(args, settings, options);
    }
    std::free(options.mountpoint);
    std::free(settings.counts);
    std::free(settings.source);
    fuse_opt_free_args(&args);
    return result;
}
