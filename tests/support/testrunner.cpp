// Runs one test program; CTest starts every test through it:
//
//   vantle_test_runner PROGRAM [ARGUMENTS...]
//
// Whatever the program ends with (a pass, a failure, an abort, a kill), what
// it started or set up for itself does not outlive it:
//   - the processes it started, and theirs (also those that left its tree,
//     through sudo or a session of their own), are killed: the runner is
//     their subreaper;
//   - its test user ("vantlet<pid>") and its sudo rules
//     (/etc/sudoers.d/vantle-*-<pid>[-*]) go;
//   - the small disks it mounted (tests/support/smalldisk.h names them
//     "vantle-test-<pid>") are unmounted.
// Each of these that the program's own clean-up should have undone is named
// in a line "vantle_test_runner: left behind by ..." on standard error (and
// at the end of the file VANTLE_TEST_RUNNER_LOG names, when set), with what
// the runner did about it; so is a temporary folder named after the program
// (QTemporaryDir's default) that came during its run and is still there
// while no other run of the program goes, which the runner leaves where it
// is all the same. The runner exits with the program's exit code, or 128 + the
// signal that ended it.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string g_program;
pid_t g_child = -1;

void report(const std::string &what)
{
    const std::string line = "vantle_test_runner: left behind by " + g_program + ": " + what + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // CTest shows a passing test's output to nobody: a run that wants to know
    // names a file for these lines.
    const char *log = std::getenv("VANTLE_TEST_RUNNER_LOG");
    if (log && *log) {
        const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (::write(fd, line.data(), line.size()) != ssize_t(line.size())) {
                std::perror("vantle_test_runner: VANTLE_TEST_RUNNER_LOG");
            }
            ::close(fd);
        }
    }
}

std::string readWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string commandOf(pid_t pid)
{
    std::string line = readWhole("/proc/" + std::to_string(pid) + "/cmdline");
    for (char &c : line) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return line.substr(0, 200);
}

// The processes whose parent is this one.
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    DIR *proc = ::opendir("/proc");
    if (!proc) {
        return found;
    }
    while (const struct dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end) {
            continue;
        }
        const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        // A child that has already ended (a zombie, as one that ended while
        // its parent did) is no leftover: it is reaped, not named.
        if (parent == long(::getpid()) && state != "Z" && state != "X") {
            found.push_back(pid_t(pid));
        }
    }
    ::closedir(proc);
    return found;
}

// Kills what still runs below the runner: the program's children first,
// then what they leave to the runner, until none is left. Bounded: a process
// that hangs in the kernel is named and left.
void endLeftProcesses()
{
    const time_t deadline = std::time(nullptr) + 30;
    std::vector<pid_t> named;
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const std::vector<pid_t> left = children();
        if (left.empty()) {
            // Zombies that came after the reaping above.
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return;
        }
        for (const pid_t pid : left) {
            bool known = false;
            for (const pid_t seen : named) {
                known = known || seen == pid;
            }
            // An empty command line: the process is in its exit already.
            if (!known && !commandOf(pid).empty()) {
                named.push_back(pid);
                report("process " + std::to_string(pid) + " (" + commandOf(pid) + "), killed");
            }
            ::kill(pid, SIGKILL);
        }
        if (std::time(nullptr) > deadline) {
            report("processes that do not end even killed; left running");
            return;
        }
        // A killed process is reaped here as soon as it has ended.
        ::waitpid(-1, nullptr, 0);
    }
}

void removeUserAndRules(pid_t pid)
{
    const std::string user = "vantlet" + std::to_string(pid);
    const std::string passwd = readWhole("/etc/passwd");
    if (passwd.compare(0, user.size() + 1, user + ":") == 0 || passwd.find("\n" + user + ":") != std::string::npos) {
        const std::string command = "userdel --force " + user + " >/dev/null 2>&1";
        // The user database may be locked by another test for a moment.
        bool removed = false;
        for (int attempt = 0; attempt < 100 && !removed; ++attempt) {
            removed = std::system(command.c_str()) == 0;
            if (!removed) {
                ::usleep(100000);
            }
        }
        report("user " + user + (removed ? ", removed" : ", which could not be removed"));
    }
    DIR *rules = ::opendir("/etc/sudoers.d");
    if (!rules) {
        return;
    }
    // Tests name their rules vantle-<what>-<pid>, some with a further part
    // (-home, -<case>): the pid stands whole between dashes or at the end.
    const std::string mark = "-" + std::to_string(pid);
    const auto namesPid = [&mark](const std::string &name) {
        for (size_t at = name.find(mark, 6); at != std::string::npos; at = name.find(mark, at + 1)) {
            const size_t after = at + mark.size();
            if (after == name.size() || name[after] == '-') {
                return true;
            }
        }
        return false;
    };
    while (const struct dirent *entry = ::readdir(rules)) {
        const std::string name = entry->d_name;
        if (name.compare(0, 7, "vantle-") == 0 && namesPid(name)) {
            const std::string path = "/etc/sudoers.d/" + name;
            const bool removed = ::unlink(path.c_str()) == 0;
            report("sudo rule " + path + (removed ? ", removed" : ": " + std::string(std::strerror(errno))));
        }
    }
    ::closedir(rules);
}

// The mount points of the file systems mounted as source, latest first.
std::vector<std::string> mountsOf(const std::string &source)
{
    std::vector<std::string> found;
    std::istringstream lines(readWhole("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        // After the optional fields: " - type source options".
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(dash + 3));
        std::string type, mounted;
        tail >> type >> mounted;
        if (mounted != source) {
            continue;
        }
        // Blanks and the like are written as octal escapes.
        std::string decoded;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                decoded += char(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8));
                i += 3;
            } else {
                decoded += point[i];
            }
        }
        found.insert(found.begin(), decoded);
    }
    return found;
}

void unmountSmallDisks(pid_t pid)
{
    for (const std::string &point : mountsOf("vantle-test-" + std::to_string(pid))) {
        if (::umount(point.c_str()) == 0) {
            report("a small disk mounted on " + point + ", unmounted");
        } else {
            const std::string reason = std::strerror(errno);
            const bool detached = ::umount2(point.c_str(), MNT_DETACH) == 0;
            report("a small disk mounted on " + point + " that cannot be unmounted (" + reason + "), "
                + (detached ? "detached" : "not even detached"));
        }
    }
}

// Whether another process runs the program (another run of the same test,
// in this build or another).
bool programRunsElsewhere()
{
    bool found = false;
    DIR *proc = ::opendir("/proc");
    if (!proc) {
        return false;
    }
    while (const struct dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end || pid == long(::getpid())) {
            continue;
        }
        const std::string command = readWhole("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string first = command.substr(0, command.find('\0'));
        const size_t slash = first.rfind('/');
        if ((slash == std::string::npos ? first : first.substr(slash + 1)) == g_program) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// The names in the temporary folder that start with the program's name.
std::vector<std::string> temporaryFolders(const std::string &base)
{
    std::vector<std::string> found;
    if (DIR *dir = ::opendir(base.c_str())) {
        const std::string prefix = g_program + "-";
        while (const struct dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(name);
            }
        }
        ::closedir(dir);
    }
    return found;
}

void forward(int signal)
{
    if (g_child > 0) {
        ::kill(g_child, signal);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vantle_test_runner PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const char *slash = std::strrchr(argv[1], '/');
    g_program = slash ? slash + 1 : argv[1];
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        std::perror("vantle_test_runner: PR_SET_CHILD_SUBREAPER");
        return 2;
    }
    const char *tmpdir = std::getenv("TMPDIR");
    const std::string base = tmpdir && *tmpdir ? tmpdir : "/tmp";
    const std::vector<std::string> before = temporaryFolders(base);

    struct sigaction passOn = {};
    passOn.sa_handler = forward;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        ::sigaction(signal, &passOn, nullptr);
    }
    const pid_t parent = ::getpid();
    g_child = ::fork();
    if (g_child < 0) {
        std::perror("vantle_test_runner: fork");
        return 2;
    }
    if (g_child == 0) {
        // Killed along with the runner (CTest's time-out kills the runner).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::getppid() != parent) {
            _exit(2);
        }
        ::execv(argv[1], argv + 1);
        std::fprintf(stderr, "vantle_test_runner: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (::waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
    }
    const pid_t ended = g_child;
    g_child = -1;
    endLeftProcesses();
    removeUserAndRules(ended);
    unmountSmallDisks(ended);
    // A folder of another run that goes on is not this one's to name.
    const std::vector<std::string> after =
        programRunsElsewhere() ? std::vector<std::string>() : temporaryFolders(base);
    for (const std::string &name : after) {
        bool old = false;
        for (const std::string &there : before) {
            old = old || there == name;
        }
        if (!old) {
            report("temporary entry " + base + "/" + name + ", left where it is");
        }
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "vantle_test_runner: %s was ended by signal %d\n", g_program.c_str(), WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
