/*
 * Runs the printer-sim program as a child process for the length of an object's life and reads
 * back what it leaves in a temporary folder. The constructor returns once the ready file exists or
 * the start has failed. From then on pid_ is the state the rest depends on: it is positive only
 * while there is a child to stop and reap. The reading methods open the files anew at each call,
 * so they can be used while the child is still writing.
 */
#include "SimulatedPrinter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

SimulatedPrinter::SimulatedPrinter(const std::string& program, const std::string& address,
                                   const std::vector<std::string>& options)
    : address_(address) {
    const std::string ready = work_.path() + "/ready";
    std::vector<std::string> arguments = {
        program, "--address", address, "--output", work_.path() + "/output", "--ready-file", ready};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // The pointers lead into the strings of arguments, which must therefore stay unchanged until
    // the spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string out = work_.path() + "/stdout";
    const std::string err = work_.path() + "/stderr";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The program is taken as a path and not searched for in PATH. An error comes back as the
    // return value, not through errno.
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        failure_ = "cannot start " + program;
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(ready)) {
        int status = 0;
        // waitpid gives 0 while the child runs. Once it gives the pid the child has been reaped
        // and the number may be reused, so pid_ is reset to keep the destructor from signalling
        // another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "printer-sim ended before it was ready: " + standardError();
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            failure_ = "printer-sim not ready after 10 s: " + standardError();
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SimulatedPrinter::~SimulatedPrinter() {
    // This check is essential: kill with -1 would signal every process the user may signal.
    if (pid_ <= 0) {
        return;
    }
    // The child is stopped here, in the destructor's body, because work_ is destroyed only
    // afterwards and the child still writes there.
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() > deadline) {
            // A child that ignores SIGTERM for 10 s is killed, so the wait that follows can block
            // without hanging.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<Json::Value> SimulatedPrinter::calls() const {
    std::vector<Json::Value> entries;
    std::istringstream lines(file("calls.jsonl"));
    std::string line;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(lines, line)) {
        Json::Value entry;
        std::string errors;
        // Blank lines and lines that do not parse are skipped, among them a last line the child
        // has only half written.
        if (!line.empty() && reader->parse(line.data(), line.data() + line.size(), &entry, &errors)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

std::string SimulatedPrinter::filePath(const std::string& name) const {
    return work_.path() + "/output/" + name;
}

std::string SimulatedPrinter::file(const std::string& name) const {
    return readFile(filePath(name));
}

std::string SimulatedPrinter::standardError() const {
    // This file lies beside the output folder, not in it, so file() does not reach it by a plain
    // name.
    return readFile(work_.path() + "/stderr");
}
