#include "playback/seed.hpp"

#include "base/failure.hpp"
#include "base/log.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/uri.hpp"
#include "platform/child_process.hpp"
#include "playback/cookie_key.hpp"
#include "platform/platform.hpp"
#include "playback/chrome.hpp"
#include "store/json_files.hpp"
#include "store/layout.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <map>
#include <system_error>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace velka::browser {
namespace {

const char* const kNoTool =
    "Copying cookies needs the sqlite3 command or python3 on this machine, and neither was found. Install sqlite3 (it "
    "is in every package manager) and try again.";
const char* const kTorn = "Your Chrome was writing to its cookies as they were read. Close Chrome and try again.";

// Runs one statement or script on a database through python3's sqlite3 module: a reading
// statement prints its rows, values joined by "|"; anything else runs as a script and commits.
const char* const kPythonQuery = R"(import re, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
sql = sys.argv[2]
if re.match(r'\s*(select|pragma)', sql, re.I):
    for row in db.execute(sql):
        print('|'.join('' if v is None else str(v) for v in row))
else:
    db.executescript(sql)
    db.commit()
db.close()
)";

SeedResult _failed(std::string error) {
    SeedResult r;
    r.error = std::move(error);
    return r;
}

asio::awaitable<bool> _found(std::string program, std::vector<std::string> arguments) {
    try {
        platform::ChildOptions options;
        options.limit = std::chrono::seconds(20);
        auto outcome = co_await platform::runChild(program, arguments, options);
        co_return outcome.exitCode == 0;
    } catch (const std::exception&) {
        co_return false;
    }
}

// Whether `program` runs with `arguments`, asked once and then remembered in `known`.
asio::awaitable<bool> probed(std::optional<bool>* known, std::string program, std::vector<std::string> arguments) {
    if (!*known) {
        const bool found = co_await _found(std::move(program), std::move(arguments));
        *known = found;
    }
    co_return **known;
}

// One attempt: the whole file read and written, else the system's copy.
void copyOnce(const std::string& from, const std::string& to) {
    try {
        std::string bytes;
        {
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(from.c_str(), "rb"), &std::fclose);
            if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + from);
            char buffer[1 << 16];
            std::size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) bytes.append(buffer, got);
            if (std::ferror(in.get())) throw std::system_error(errno, std::generic_category(), "cannot read " + from);
        }
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(to.c_str(), "wb"), &std::fclose);
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size() || std::fflush(out.get()) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot write " + to);
    } catch (const std::system_error&) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }
}

bool isBusy(std::exception_ptr failure, const std::string& text) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        const int code = e.code().value();
        if (e.code().category() == std::generic_category() || e.code().category() == std::system_category())
            if (code == EACCES || code == EBUSY || code == EPERM) return true;
    } catch (...) {
    }
    static const Regex busyText =
        Regex::constant("EBUSY|EPERM|EACCES|sharing violation|being used by another process", {.ignoreCase = true});
    return busyText.test(text);
}

std::string busyMessage(const std::string& profile) {
    return "Chrome is using the \"" + profile +
           "\" profile and will not let its cookies be read while it is open. Either close Chrome and try again, or sign "
           "in once in the board's own browser — it keeps its session, so that only has to be done once.";
}

bool existsOrThrow(const fs::path& path) { return fs::exists(path); }

// `seeder` outlives the copy.
asio::awaitable<SeedResult> copyIntoBoard(Seeder* seeder, std::string source, std::string copy, std::vector<std::string> hosts) {
    co_await seeder->takeCopy(source, copy);
    for (const char* ending : {"-wal", "-shm", "-journal"}) {
        const std::string companion = source + ending;
        if (existsOrThrow(companion)) {
            std::string target = copy + ending;
            co_await seeder->takeCopy(companion, target);
        }
    }
    std::string check = "PRAGMA integrity_check";
    const std::string verdict = co_await seeder->query(copy, check);
    if (!startsWith(verdict, "ok")) co_return _failed(kTorn);
    if (auto refusal = _carryWindowsKey(personalProfileDirectory(), profileDirectory())) co_return _failed(*refusal);
    std::string board = _boardCookieDatabase();
    layout::ensureDirectory(fs::path(board).parent_path().string());
    const std::string condition = _hostMatch(hosts);
    if (existsOrThrow(board)) {
        std::string script = "ATTACH DATABASE " + _sql(copy) + " AS src;\n" +
                             "INSERT OR REPLACE INTO main.cookies SELECT * FROM src.cookies WHERE " + condition + ";\n" +
                             "DETACH DATABASE src;";
        co_await seeder->query(board, script);
    } else {
        fs::copy_file(copy, board, fs::copy_options::overwrite_existing);
        if (!hosts.empty()) {
            std::string script = "DELETE FROM cookies WHERE NOT (" + condition + ");";
            co_await seeder->query(board, script);
        }
    }
    std::string countSql = "SELECT COUNT(*) FROM cookies WHERE " + condition;
    const std::string count = co_await seeder->query(board, countSql);
    std::string hostsSql = "SELECT DISTINCT host_key FROM cookies WHERE " + condition + " ORDER BY host_key";
    const std::string hostLines = co_await seeder->query(board, hostsSql);
    SeedResult result;
    result.ok = true;
    try {
        std::size_t used = 0;
        result.copied = std::stoll(count, &used);
        if (used != count.size()) result.copied = 0;
    } catch (const std::exception&) {
        result.copied = 0;
    }
    std::size_t start = 0;
    while (start <= hostLines.size()) {
        auto end = hostLines.find('\n', start);
        if (end == std::string::npos) end = hostLines.size();
        std::string line = trimJs(std::string_view(hostLines).substr(start, end - start));
        if (!line.empty()) result.hosts.push_back(std::move(line));
        start = end + 1;
    }
    co_return result;
}

}  // namespace

Json SeedResult::toJson() const {
    Json out{{"ok", ok}, {"copied", copied}, {"hosts", hosts}};
    if (error) out["error"] = *error;
    return out;
}

Json PersonalProfile::toJson() const { return Json{{"id", id}, {"name", name}, {"cookieBytes", cookieBytes}}; }

std::string personalProfileDirectory() {
    if (auto value = platform::env("VELKA_PERSONAL_CHROME"); value && !value->empty()) return *value;
    return defaultPersonalChromeFolder();
}

std::optional<std::string> _cookieDatabase(const std::string& userDataFolder, const std::string& profile) {
    const fs::path folder = fs::path(userDataFolder) / profile;
    for (const fs::path& candidate : {folder / "Network" / "Cookies", folder / "Cookies"})
        if (existsOrThrow(candidate)) return candidate.string();
    return std::nullopt;
}

std::string _boardCookieDatabase() {
    const std::string folder = profileDirectory();
    if (auto found = _cookieDatabase(folder, "Default")) return *found;
    return (fs::path(folder) / "Default" / "Network" / "Cookies").string();
}

std::string _sql(std::string_view text) { return "'" + replaceAll(text, "'", "''") + "'"; }

std::string _hostMatch(const std::vector<std::string>& hosts) {
    if (hosts.empty()) return "1=1";
    std::vector<std::string> each;
    for (const auto& given : hosts) {
        std::string host = trimJs(given);
        host.erase(0, host.find_first_not_of('.') == std::string::npos ? host.size() : host.find_first_not_of('.'));
        host = lowerUnicode(host);
        // A host is matched as written: "%", "_" and "\" in it are escaped so it cannot widen
        // the pattern to other sites.
        std::string escaped;
        for (char c : host) {
            if (c == '\\' || c == '%' || c == '_') escaped += '\\';
            escaped += c;
        }
        each.push_back("(host_key = " + _sql(host) + " OR host_key = " + _sql("." + host) + " OR host_key LIKE " +
                       _sql("%." + escaped) + " ESCAPE '\\')");
    }
    return joinText(each, " OR ");
}

std::vector<std::string> hostsFor(const std::optional<std::string>& startUrl, const std::vector<Step>& steps) {
    std::vector<std::optional<std::string>> addresses{startUrl};
    for (const auto& step : steps) addresses.push_back(step.url);
    std::vector<std::string> hosts;
    for (const auto& address : addresses) {
        if (!address) continue;
        const std::string trimmed = trimJs(*address);
        if (trimmed.empty()) continue;
        auto uri = parseUri(trimmed);
        if (!uri || uri->host.empty()) continue;
        std::string host = lowerUnicode(uri->host);
        if (startsWith(host, "www.")) host.erase(0, 4);
        if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    }
    return hosts;
}

asio::awaitable<bool> Seeder::sqlite3Here() {
    std::vector<std::string> arguments{"-version"};
    co_return co_await probed(&_sqlite3, "sqlite3", std::move(arguments));
}

asio::awaitable<bool> Seeder::python3Here() {
    std::vector<std::string> arguments{"-c", "import sqlite3"};
    co_return co_await probed(&_python3, "python3", std::move(arguments));
}

asio::awaitable<bool> Seeder::sqliteAvailable() {
    const bool sqlite = co_await sqlite3Here();
    if (sqlite) co_return true;
    const bool python = co_await python3Here();
    co_return python;
}

asio::awaitable<std::string> Seeder::query(std::string database, std::string sql) {
    const bool sqlite = co_await sqlite3Here();
    std::string program = sqlite ? "sqlite3" : "python3";
    std::vector<std::string> arguments = sqlite ? std::vector<std::string>{"-batch", database, sql}
                                                : std::vector<std::string>{"-c", kPythonQuery, database, sql};
    platform::ChildOptions options;
    options.limit = std::chrono::seconds(60);
    auto outcome = co_await platform::runChild(program, arguments, options);
    if (outcome.exitCode != 0) throw std::runtime_error(trimJs(outcome.err));
    co_return trimJs(outcome.out);
}

asio::awaitable<void> Seeder::takeCopy(std::string from, std::string to) {
    auto executor = co_await asio::this_coro::executor;
    std::exception_ptr last;
    for (int attempt = 1; attempt <= 6; ++attempt) {
        try {
            if (_copyAttempt) _copyAttempt(from, to);
            else copyOnce(from, to);
            co_return;
        } catch (...) {
            last = std::current_exception();
        }
        if (attempt < 6) {
            asio::steady_timer pause(executor, std::chrono::milliseconds(120));
            co_await pause.async_wait(asio::use_awaitable);
        }
    }
    std::rethrow_exception(last);
}

asio::awaitable<SeedResult> Seeder::seedCookies(SeedRequest request) {
    const std::string profile = request.profile && !request.profile->empty() ? *request.profile : "Default";
    std::vector<std::string> hosts;
    for (const auto& d : request.domains.value_or(std::vector<std::string>{})) {
        std::string trimmed = trimJs(d);
        if (!trimmed.empty()) hosts.push_back(std::move(trimmed));
    }
    const auto source = _cookieDatabase(personalProfileDirectory(), profile);
    if (!source) co_return _failed("No cookies found in \"" + profile + "\".");
    const bool available = co_await sqliteAvailable();
    if (!available) co_return _failed(kNoTool);
    try {
        co_await _chrome.quit();
    } catch (const std::exception&) {
        // A Chrome that will not quit cleanly is dealt with when the copy meets its files.
    }
    auto folder = platform::makePrivateTempFolder("velka-seed-");
    if (!folder) throw FileError("Cannot make a working folder for the cookie copy: " + std::generic_category().message(errno) + ".");
    std::string copy = (fs::path(*folder) / "Cookies").string();
    std::optional<SeedResult> result;
    std::exception_ptr failure;
    try {
        std::string from = *source;
        result = co_await copyIntoBoard(this, from, copy, hosts);
    } catch (...) {
        failure = std::current_exception();
    }
    std::error_code ec;
    fs::remove_all(*folder, ec);
    if (failure) {
        std::string text = failureText(failure);
        if (isBusy(failure, text)) text = busyMessage(profile);
        co_return _failed(text);
    }
    co_return *result;
}

asio::awaitable<std::optional<SeedResult>> Seeder::seedForRun(std::optional<std::string> startUrl, std::vector<Step> steps) {
    auto hosts = hostsFor(startUrl, steps);
    if (hosts.empty()) co_return std::nullopt;
    std::exception_ptr failure;
    try {
        SeedRequest request{std::string("Default"), hosts};
        auto result = co_await seedCookies(request);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    warn("could not bring cookies across: " + failureText(failure));
    co_return std::nullopt;
}

std::vector<PersonalProfile> personalProfiles() {
    const std::string folder = personalProfileDirectory();
    std::map<std::string, std::string> names;
    if (auto bytes = readFileIfAny((fs::path(folder) / "Local State").string())) {
        if (auto state = tryParseJson(*bytes)) {
            const Json& cache = objectOr(objectOr(*state, "profile"), "info_cache");
            for (const auto& [key, value] : cache.items()) {
                const Json& name = valueAt(value, "name");
                names[key] = name.is_string() ? name.get<std::string>() : key;
            }
        }
    }
    static const Regex profileFolder = Regex::constant(R"(^Profile \d+$)");
    std::vector<PersonalProfile> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return {};
        std::error_code kindError;
        if (!fs::is_directory(it->symlink_status(kindError))) continue;
        const std::string name = it->path().filename().string();
        if (name != "Default" && !profileFolder.test(name)) continue;
        std::optional<std::string> database;
        try {
            database = _cookieDatabase(folder, name);
        } catch (const std::exception&) {
            continue;
        }
        if (!database) continue;
        std::error_code sizeError;
        const auto size = fs::file_size(*database, sizeError);
        if (sizeError) continue;
        auto known = names.find(name);
        out.push_back({name, known != names.end() ? known->second : name, static_cast<std::int64_t>(size)});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.cookieBytes > b.cookieBytes; });
    return out;
}

}  // namespace velka::browser
