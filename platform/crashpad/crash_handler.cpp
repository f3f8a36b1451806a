/*
 * Catches fatal signals, writes a text report to disk and later passes finished reports to a
 * caller's send function if consent is stored. StartHandler copies the folder path and the
 * annotation text into the fixed global g_crash_state beforehand, because the signal handler must
 * not allocate or lock to obtain them. Annotations set after StartHandler therefore miss the
 * report unless it is called again. The handler does not create folders, so
 * CrashReportDatabase::Initialize has to have made them before a crash. A report gets its .crash
 * name by rename once written, which is how PendingReports tells it from a partial one.
 */
#include "crashpad/crash_handler.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "llog/llog.h"

namespace platform {
namespace crashpad {
namespace {

const size_t kMaxAnnotationPairs = 64;
// Applies to keys and values separately and counts bytes, so a multi-byte character at the limit
// can be split.
const size_t kMaxAnnotationBytes = 255;

// mkdir accepts an entry that already exists, so what is really at the path is checked afterwards:
// its type, its owner and its mode.
bool MakePrivateFolder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    // Missing parents are made with the usual permissions, only the
    // database itself is private.
    std::string parent;
    // The search starts at index 1 to skip a leading slash. For "/a/b/c" it makes "/a" and "/a/b"
    // and leaves "/a/b/c" to the private mkdir below.
    for (size_t at = path.find('/', 1); at != std::string::npos && at <= slash; at = path.find('/', at + 1)) {
      parent = path.substr(0, at);
      if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat does not follow links, so a link to a folder fails the directory test.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // A folder left by an earlier release, or made by someone else, must not
  // keep reports readable by others.
  if (st.st_uid != ::geteuid()) return false;
  // 077 selects the group and other bits: a mode of 0755 leaves 055, which is not zero, and the
  // folder is closed to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return ::access(path.c_str(), W_OK) == 0;
}

// A function-local static is built on first use, so it is ready even for callers running during
// static initialization.
std::mutex& AnnotationMutex() {
  static std::mutex mutex;
  return mutex;
}

// Access it only while holding AnnotationMutex.
std::map<std::string, std::string>& ProcessAnnotationTable() {
  static std::map<std::string, std::string> table;
  return table;
}

// ---- state read by the signal handler; prepared before it can run

struct HandlerState {
  // Holds the terminating null too; StartHandler refuses a path that does not fit.
  char pendingFolder[1024];
  // Not null-terminated: only the first annotationLength bytes are valid.
  char annotationText[64 * 1024];
  size_t annotationLength;
};

HandlerState g_crash_state;
std::atomic<bool> g_crash_installed{false};
// Counts entries into the handler and is never reset, so one report at most is written per
// process.
std::atomic<int> g_crash_in_handler{0};
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

// Async-signal-safe output helpers.
void CrashWrite(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void CrashWriteText(int fd, const char* text) { CrashWrite(fd, text, std::strlen(text)); }

// Digits come out lowest first and are then reversed: 0x2a yields 'a', '2' and is written as
// "0x2a". The do-while makes zero print as "0x0". At most 2 + 16 characters are used.
void CrashWriteHex(int fd, unsigned long long value) {
  char buffer[19];
  buffer[0] = '0';
  buffer[1] = 'x';
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  for (int i = 0; i < n; ++i) buffer[2 + i] = digits[n - 1 - i];
  CrashWrite(fd, buffer, static_cast<size_t>(2 + n));
}

// Builds the number backwards, sign last, and reverses it in place: -42 is collected as "24-" and
// written as "-42".
void CrashWriteDec(int fd, long long value) {
  char buffer[24];
  int n = 0;
  const bool negative = value < 0;
  unsigned long long v = negative ? static_cast<unsigned long long>(-value) : static_cast<unsigned long long>(value);
  do {
    buffer[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) buffer[n++] = '-';
  for (int i = 0; i < n / 2; ++i) std::swap(buffer[i], buffer[n - 1 - i]);
  CrashWrite(fd, buffer, static_cast<size_t>(n));
}

// Appends at index `at` and returns the index of the new terminator, where the next append starts.
// Text that does not fit in cap is cut silently. `at` must be below cap on entry, since the
// terminator is written even when nothing is appended.
size_t CrashAppend(char* dst, size_t at, size_t cap, const char* src) {
  while (*src && at + 1 < cap) dst[at++] = *src++;
  dst[at] = '\0';
  return at;
}

// Same contract as CrashAppend; the digits are stored lowest first and taken from the end.
size_t CrashAppendDec(char* dst, size_t at, size_t cap, unsigned long long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0 && at + 1 < cap) dst[at++] = digits[--n];
  dst[at] = '\0';
  return at;
}

const char* CrashSignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

void CrashWriteRegisters(int fd, void* context) {
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  if (!uc) return;
  // Maps each printed name to its position in the saved gregs array.
  static const struct {
    const char* name;
    int index;
  } kRegs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
               {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
               {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
               {"r14", REG_R14}, {"r15", REG_R15}, {"efl", REG_EFL}};
  for (const auto& r : kRegs) {
    CrashWriteText(fd, "  ");
    CrashWriteText(fd, r.name);
    CrashWriteText(fd, " ");
    CrashWriteHex(fd, static_cast<unsigned long long>(uc->uc_mcontext.gregs[r.index]));
    CrashWriteText(fd, "\n");
  }
#else
  (void)context;
  CrashWriteText(fd, "  (not recorded on this architecture)\n");
#endif
}

// Reads until end of file through a stack buffer, without asking for a size, since files under
// /proc do not report a useful one. If the file cannot be opened, the section stays empty.
void CrashCopyFile(int fd, const char* path) {
  const int in = ::open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    CrashWrite(fd, buffer, static_cast<size_t>(n));
  }
  ::close(in);
}

void CrashSignalHandler(int sig, siginfo_t* info, void* context) {
  // fetch_add returns the old value, so exactly one entry sees 0 and writes; later entries take
  // the waiting branch.
  if (g_crash_in_handler.fetch_add(1) == 0) {
    // pending/<seconds>-<pid>.crash, written under a temporary name first.
    char finalPath[1200];
    // The folder has up to 1023 characters, and "/", two numbers of at most 20 digits, "-" and
    // ".crash" add 48, so 1071 fit in finalPath, and ".tmp" still fits here. Second 100 and pid 42
    // give "100-42.crash".
    char tempPath[1210];
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    size_t at = CrashAppend(finalPath, 0, sizeof(finalPath), g_crash_state.pendingFolder);
    at = CrashAppend(finalPath, at, sizeof(finalPath), "/");
    at = CrashAppendDec(finalPath, at, sizeof(finalPath), static_cast<unsigned long long>(tv.tv_sec));
    at = CrashAppend(finalPath, at, sizeof(finalPath), "-");
    at = CrashAppendDec(finalPath, at, sizeof(finalPath), static_cast<unsigned long long>(::getpid()));
    at = CrashAppend(finalPath, at, sizeof(finalPath), ".crash");
    size_t t = CrashAppend(tempPath, 0, sizeof(tempPath), finalPath);
    CrashAppend(tempPath, t, sizeof(tempPath), ".tmp");

    // O_EXCL refuses a name that already exists, a link included, and 0600 keeps the report
    // private. If the open fails, no report is written but the process still ends below.
    const int fd = ::open(tempPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      CrashWriteText(fd, "signal: ");
      CrashWriteDec(fd, sig);
      CrashWriteText(fd, " (");
      CrashWriteText(fd, CrashSignalName(sig));
      CrashWriteText(fd, ")\ncode: ");
      CrashWriteDec(fd, info ? info->si_code : 0);
      CrashWriteText(fd, "\naddress: ");
      CrashWriteHex(fd, info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0);
      CrashWriteText(fd, "\npid: ");
      CrashWriteDec(fd, ::getpid());
      CrashWriteText(fd, "\nregisters:\n");
      CrashWriteRegisters(fd, context);
      CrashWriteText(fd, "backtrace:\n");
      // Only raw addresses are recorded, since looking up symbols would allocate. The memory map
      // at the end of the report lets them be assigned to modules later.
      void* frames[64];
      const int count = ::backtrace(frames, 64);
      for (int i = 0; i < count; ++i) {
        CrashWriteText(fd, "  ");
        CrashWriteHex(fd, reinterpret_cast<unsigned long long>(frames[i]));
        CrashWriteText(fd, "\n");
      }
      CrashWriteText(fd, "annotations:\n");
      CrashWrite(fd, g_crash_state.annotationText, g_crash_state.annotationLength);
      CrashWriteText(fd, "maps:\n");
      CrashCopyFile(fd, "/proc/self/maps");
      ::fsync(fd);
      ::close(fd);
      ::rename(tempPath, finalPath);
    }
  } else {
    // Another thread is writing the report: give it time to finish before
    // this signal ends the process. The wait is bounded, so a fault inside
    // the handler itself still ends the process.
    for (int i = 0; i < 50; ++i) {
      // 50 slices of 100 ms make about five seconds.
      struct timespec slice = {0, 100 * 1000 * 1000};
      ::nanosleep(&slice, nullptr);
    }
  }
  // End the process with the same signal, as it would have without us.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof(dfl));
  // The signal stays blocked while its handler runs, so the raise below leaves it pending, and the
  // default action ends the process as the handler returns.
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

// Formats all pairs ahead of time so the handler only has to write bytes. The "process" prefix
// separates the process table from the handler's own pairs.
void PrepareAnnotationText(const std::map<std::string, std::string>& handlerAnnotations) {
  std::string text;
  for (const auto& [key, value] : ProcessAnnotations()) text += "  process " + key + "=" + value + "\n";
  for (const auto& [key, value] : handlerAnnotations) text += "  " + key + "=" + value + "\n";
  // Excess text is cut at 64 KiB. Process pairs come first and always fit: 64 pairs of at most 255
  // + 255 + 12 bytes make 33408, so only handler annotations can be lost.
  const size_t length = std::min(text.size(), sizeof(g_crash_state.annotationText));
  std::memcpy(g_crash_state.annotationText, text.data(), length);
  g_crash_state.annotationLength = length;
}

}  // namespace

// ------------------------------------------------------------------ database

std::unique_ptr<CrashReportDatabase> CrashReportDatabase::Initialize(const std::string& path) {
  if (path.empty()) return nullptr;
  if (!MakePrivateFolder(path) || !MakePrivateFolder(path + "/pending") ||
      !MakePrivateFolder(path + "/completed"))
    return nullptr;
  return std::unique_ptr<CrashReportDatabase>(new CrashReportDatabase(path));
}

bool CrashReportDatabase::SetUploadsEnabled(bool enabled) {
  const std::string file = path_ + "/settings";
  const std::string temp = file + ".tmp";
  {
    // The enclosing scope closes the stream before the rename, so the data has left its buffer by
    // then.
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    out << "uploads_enabled=" << (enabled ? 1 : 0) << "\n";
    if (!out) return false;
  }
  // The rename swaps in the new file in one step: a reader sees the old settings or the new ones.
  // It also replaces a link or FIFO at that name instead of writing through it.
  return ::rename(temp.c_str(), file.c_str()) == 0;
}

bool CrashReportDatabase::UploadsEnabled() const {
  // Consent is only read from the regular file this class writes: anything
  // else in its place (a FIFO would block, a link could lead anywhere) means
  // no consent.
  const std::string file = path_ + "/settings";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  std::string text;
  // Checks the descriptor already open, so the file examined is the very one that is read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[256];
    ssize_t n = 0;
    while (text.size() < 4096 && ((n = ::read(fd, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR))) {
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Compares whole lines, so "uploads_enabled=10" does not count as consent. An unreadable or
    // empty file ends in false.
    if (text.compare(at, end - at, "uploads_enabled=1") == 0) return true;
    at = end + 1;
  }
  return false;
}

std::vector<std::string> CrashReportDatabase::PendingReports() const {
  std::vector<std::string> reports;
  DIR* dir = ::opendir(PendingFolder().c_str());
  if (!dir) return reports;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // ".crash" is 6 characters; a name needs something in front of it, and "1-1.crash.tmp" fails
    // on its ending.
    if (name.size() <= 6 || name.compare(name.size() - 6, 6, ".crash") != 0) continue;
    // Only reports the handler wrote: never a link out of the folder, a FIFO
    // that would stall the uploader, or a device.
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    reports.push_back(PendingFolder() + "/" + name);
  }
  ::closedir(dir);
  // Sorts as text, which matches age as long as the seconds have the same number of digits.
  std::sort(reports.begin(), reports.end());
  return reports;
}

bool CrashReportDatabase::MarkUploaded(const std::string& report) {
  const size_t slash = report.find_last_of('/');
  const std::string name = slash == std::string::npos ? report : report.substr(slash + 1);
  // Rebuilding the path from its last component accepts only direct entries of the pending folder:
  // "pending/sub/1.crash" gives the name "1.crash" and no longer matches.
  if (report != PendingFolder() + "/" + name) return false;
  return ::rename(report.c_str(), (CompletedFolder() + "/" + name).c_str()) == 0;
}

// ------------------------------------------------------------------ annotations

void SetProcessAnnotations(const std::map<std::string, std::string>& annotations) {
  std::lock_guard<std::mutex> lock(AnnotationMutex());
  auto& table = ProcessAnnotationTable();
  // Merges into the table: keys absent from the argument keep their values. Keys that agree in
  // their first 255 bytes become one entry, and the later value wins.
  for (const auto& [key, value] : annotations) {
    const std::string k = key.substr(0, kMaxAnnotationBytes);
    // A full table still accepts new values for keys it already holds; only new keys are skipped.
    if (table.count(k) == 0 && table.size() >= kMaxAnnotationPairs) continue;
    table[k] = value.substr(0, kMaxAnnotationBytes);
  }
}

// Returns a copy made under the lock, so callers can iterate without holding it.
std::map<std::string, std::string> ProcessAnnotations() {
  std::lock_guard<std::mutex> lock(AnnotationMutex());
  return ProcessAnnotationTable();
}

// ------------------------------------------------------------------ handler

bool StartHandler(const std::string& databasePath, const std::string& uploadUrl,
                  const std::map<std::string, std::string>& annotations) {
  (void)uploadUrl;  // reports are sent later by UploadPendingReports, with consent
  const std::string pending = databasePath + "/pending";
  // The extra byte is the terminating null, so 1023 characters is the longest path accepted.
  if (pending.size() + 1 > sizeof(g_crash_state.pendingFolder)) return false;
  std::memcpy(g_crash_state.pendingFolder, pending.c_str(), pending.size() + 1);
  PrepareAnnotationText(annotations);

  // The first backtrace loads the unwinder; do it now, not inside a crash.
  void* warm[2];
  ::backtrace(warm, 2);

  // Static because the system keeps using this memory for signals after the function has returned.
  static std::vector<char> altStack(std::max<size_t>(SIGSTKSZ, 64 * 1024));
  stack_t ss;
  std::memset(&ss, 0, sizeof(ss));
  ss.ss_sp = altStack.data();
  ss.ss_size = altStack.size();
  if (::sigaltstack(&ss, nullptr) != 0) {
    LLOGE << "crash handler: no alternate signal stack";
    return false;
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = CrashSignalHandler;
  // SA_SIGINFO selects the three-argument handler form; SA_ONSTACK runs it on the alternate stack,
  // so a stack overflow can still be reported.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : kCrashSignals) {
    if (::sigaction(sig, &sa, nullptr) != 0) {
      LLOGE << "crash handler: cannot catch signal " << sig;
      return false;
    }
  }
  g_crash_installed = true;
  return true;
}

bool HandlerInstalled() { return g_crash_installed.load(); }

int UploadPendingReports(CrashReportDatabase& database,
                         const std::function<bool(const std::string& report)>& send) {
  // Consent is read once, before the reports are listed, and holds for the whole pass.
  if (!database.UploadsEnabled() || !send) return 0;
  int sent = 0;
  for (const std::string& report : database.PendingReports()) {
    // The move happens only after a successful send. A report whose send or move fails stays
    // pending, is not counted and is offered again on the next call.
    if (send(report) && database.MarkUploaded(report)) ++sent;
  }
  return sent;
}

}  // namespace crashpad
}  // namespace platform
