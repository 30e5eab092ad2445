#pragma once
// Runs a program as a child process with exactly the environment given, collecting its
// standard output and standard error, for tests of the engine's executable.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace velka::testing {

struct ChildResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

class Child {
public:
    // Starts `program` with `arguments` and only the variables of `environment`; standard
    // input reads as empty.
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const std::map<std::string, std::string>& environment) {
        int outPipe[2];
        int errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make pipes for the child");
        std::vector<std::string> envText;
        for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        _pid = ::fork();
        if (_pid < 0) throw std::runtime_error("cannot start the child");
        if (_pid == 0) {
            int devNull = ::open("/dev/null", O_RDONLY);
            ::dup2(devNull, 0);
            ::dup2(outPipe[1], 1);
            ::dup2(errPipe[1], 2);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        _outFd = outPipe[0];
        _errFd = errPipe[0];
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    ~Child() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        closeFd(_outFd);
        closeFd(_errFd);
    }

    int pid() const { return _pid; }

    // Reads until standard output holds `text`; false when the child closed its output first,
    // or nothing came for five minutes (a hung child fails the test instead of hanging it).
    bool waitForOutput(const std::string& text) {
        while (_result.out.find(text) == std::string::npos) {
            if (!pump()) return false;
        }
        return true;
    }

    // Reads until standard output holds `text` at least `times` times; false as waitForOutput.
    bool waitForOutputTimes(const std::string& text, std::size_t times) {
        auto count = [this, &text] {
            std::size_t found = 0;
            for (auto at = _result.out.find(text); at != std::string::npos; at = _result.out.find(text, at + text.size()))
                ++found;
            return found;
        };
        while (count() < times) {
            if (!pump()) return false;
        }
        return true;
    }

    void signal(int number) { ::kill(_pid, number); }

    // Reads both streams to their end and waits for the child to exit.
    ChildResult finish() {
        while (pump()) {
        }
        // Still open means five minutes of silence: the child is stuck, so end it.
        if (_outFd >= 0 || _errFd >= 0) ::kill(_pid, SIGKILL);
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
        _result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return _result;
    }

    const ChildResult& soFar() const { return _result; }

private:
    // Longer than any one wait of a test peer (two minutes each), which may stay silent while
    // it waits on a busy machine.
    static constexpr std::chrono::milliseconds kSilenceLimit{300'000};

    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // One round of reading; false once both streams are closed or the silence lasted too long.
    bool pump() {
        pollfd fds[2];
        int count = 0;
        if (_outFd >= 0) fds[count++] = {_outFd, POLLIN, 0};
        if (_errFd >= 0) fds[count++] = {_errFd, POLLIN, 0};
        if (count == 0) return false;
        int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(kSilenceLimit.count()));
        if (ready <= 0) return false;
        for (int i = 0; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            bool isOut = fds[i].fd == _outFd;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) (isOut ? _result.out : _result.err).append(buffer, static_cast<std::size_t>(n));
            else closeFd(isOut ? _outFd : _errFd);
        }
        return true;
    }

    int _pid = -1;
    int _outFd = -1;
    int _errFd = -1;
    ChildResult _result;
};

// Runs the child to its end.
inline ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                            const std::map<std::string, std::string>& environment) {
    Child child(program, arguments, environment);
    return child.finish();
}

}  // namespace velka::testing
