// The mail reader. The desktop's own tools (xdg-open, gio) are not run: they
// may be missing, and where no handler is set xdg-open falls back to a web
// browser. The lookup below is the one they make, for the one scheme, and
// the handler runs without a shell in between, so nothing in a .desktop file
// is read as shell.
#include "window/mailer.h"

#include "mailwatch/spawn.h"
#include "platform/dos.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

static const char mailtoType[] = "x-scheme-handler/mailto";

static struct {
    std::string command;   // MAILER, "" for none
} mailer;

void mailerInit(const char *command)
{
    mailer.command = command ? command : "";
}

/* Where the desktop keeps its choices */

// A list of folders from a variable, with a default where it is unset or
// empty; only absolute entries count.
static std::vector<std::string> folders(const char *variable, const char *fallback)
{
    const char *value = getenv(variable);
    std::string list = value && *value ? value : fallback;
    std::vector<std::string> out;
    std::stringstream in(list);
    std::string entry;
    while (std::getline(in, entry, ':'))
        if (!entry.empty() && entry[0] == '/') out.push_back(entry);
    return out;
}

// $XDG_CONFIG_HOME or $XDG_DATA_HOME, with its default under the home folder.
static std::string homeFolder(const char *variable, const char *under)
{
    const char *value = getenv(variable);
    if (value && value[0] == '/') return value;
    const char *home = getenv("HOME");
    return home && home[0] == '/' ? std::string(home) + under : std::string();
}

// The folders holding .desktop files, the user's first.
static std::vector<std::string> applicationFolders()
{
    std::vector<std::string> out;
    std::string data = homeFolder("XDG_DATA_HOME", "/.local/share");
    if (!data.empty()) out.push_back(data + "/applications");
    for (const std::string &dir : folders("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        out.push_back(dir + "/applications");
    return out;
}

// The mimeapps.list files in the order they count: for each folder, the
// current desktops' own lists, then the common one.
static std::vector<std::string> listFiles()
{
    std::vector<std::string> dirs;
    std::string config = homeFolder("XDG_CONFIG_HOME", "/.config");
    if (!config.empty()) dirs.push_back(config);
    for (const std::string &dir : folders("XDG_CONFIG_DIRS", "/etc/xdg")) dirs.push_back(dir);
    for (const std::string &dir : applicationFolders()) dirs.push_back(dir);
    std::vector<std::string> desktops;
    const char *current = getenv("XDG_CURRENT_DESKTOP");
    std::stringstream in(current ? current : "");
    std::string name;
    while (std::getline(in, name, ':')) {
        for (char &c : name) c = (char)tolower((unsigned char)c);
        if (!name.empty() && name.find('/') == std::string::npos) desktops.push_back(name);
    }
    std::vector<std::string> out;
    for (const std::string &dir : dirs) {
        for (const std::string &desktop : desktops) out.push_back(dir + "/" + desktop + "-mimeapps.list");
        out.push_back(dir + "/mimeapps.list");
    }
    return out;
}

// The values of key in group of a desktop-style file, split at ";".
static std::vector<std::string> groupValues(const std::string &path, const std::string &group, const std::string &key)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[" + group + "]";
            continue;
        }
        size_t eq = line.find('=');
        if (!inGroup || eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name != key) continue;
        std::stringstream values(line.substr(eq + 1));
        std::string value;
        while (std::getline(values, value, ';')) {
            while (!value.empty() && value[0] == ' ') value.erase(0, 1);
            if (!value.empty()) out.push_back(value);
        }
    }
    return out;
}

static bool isFile(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A desktop file id's file: "a-b.desktop" is applications/a-b.desktop, or
// applications/a/b.desktop; the first folder that has it wins. "" if none.
static std::string desktopFile(const std::string &id)
{
    if (id.find('/') != std::string::npos || id.size() < 9 || id.compare(id.size() - 8, 8, ".desktop") != 0) return "";
    for (const std::string &dir : applicationFolders()) {
        if (isFile(dir + "/" + id)) return dir + "/" + id;
        for (size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1)) {
            std::string nested = id.substr(0, dash) + "/" + id.substr(dash + 1);
            if (isFile(dir + "/" + nested)) return dir + "/" + nested;
        }
    }
    return "";
}

/* The .desktop file's Exec */

// The string escapes of a desktop file's value: \s \n \t \r \\.
static std::string unescaped(const std::string &value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char c = value[++i];
        out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    return out;
}

// One argument's field codes. The cases: %f %F %u %U stand alone and are
// dropped, as no file or URL is handed on; %i is "--icon <icon>" when there
// is an icon; %c the name, %k the file; %% a "%"; the deprecated codes go.
static void addArgument(const std::string &word, bool quoted, const std::string &file, const std::string &name,
                        const std::string &icon, std::vector<std::string> *argv)
{
    if (!quoted && (word == "%f" || word == "%F" || word == "%u" || word == "%U")) return;
    if (!quoted && word == "%i") {
        if (!icon.empty()) argv->insert(argv->end(), {"--icon", icon});
        return;
    }
    std::string out;
    for (size_t i = 0; i < word.size(); i++) {
        if (word[i] != '%' || i + 1 == word.size()) {
            out += word[i];
            continue;
        }
        char code = word[++i];
        if (code == '%') out += '%';
        else if (code == 'c') out += name;
        else if (code == 'k') out += file;
    }
    argv->push_back(out);
}

int execArguments(const std::string &exec, const std::string &file, const std::string &name, const std::string &icon,
                  std::vector<std::string> *argv)
{
    argv->clear();
    std::string value = unescaped(exec);
    size_t i = 0;
    while (i < value.size()) {
        if (value[i] == ' ' || value[i] == '\t') {
            i++;
            continue;
        }
        std::string word;
        bool quoted = value[i] == '"';
        if (quoted) {
            // Inside quotes a backslash takes the next of " ` $ \ as itself.
            for (i++; i < value.size() && value[i] != '"'; i++) {
                if (value[i] == '\\' && i + 1 < value.size() && strchr("\"`$\\", value[i + 1])) i++;
                word += value[i];
            }
            if (i >= value.size()) return 0;   // no closing quote
            i++;
        } else {
            while (i < value.size() && value[i] != ' ' && value[i] != '\t') word += value[i++];
        }
        addArgument(word, quoted, file, name, icon, argv);
    }
    return argv->empty() || (*argv)[0].empty() ? 0 : 1;
}

// The entry's Exec, with its name and icon for the field codes; 0 for a
// file that is hidden or runs nothing.
static int entryArguments(const std::string &file, std::vector<std::string> *argv)
{
    std::vector<std::string> hidden = groupValues(file, "Desktop Entry", "Hidden");
    if (!hidden.empty() && hidden[0] == "true") return 0;
    std::ifstream in(file);
    std::string line, exec, name, icon;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') inGroup = line == "[Desktop Entry]";
        else if (inGroup && line.rfind("Exec=", 0) == 0) exec = line.substr(5);
        else if (inGroup && line.rfind("Name=", 0) == 0) name = line.substr(5);
        else if (inGroup && line.rfind("Icon=", 0) == 0) icon = line.substr(5);
    }
    return !exec.empty() && execArguments(exec, file, name, icon, argv);
}

// The candidates of one group in every list, in order.
static int firstOf(const std::string &group, std::vector<std::string> *argv, std::string *id)
{
    for (const std::string &list : listFiles()) {
        for (const std::string &candidate : groupValues(list, group, mailtoType)) {
            std::string file = desktopFile(candidate);
            if (!file.empty() && entryArguments(file, argv)) {
                if (id) *id = candidate;
                return 1;
            }
        }
    }
    return 0;
}

// The cases, in the order the desktop takes them: a default application;
// else one added for the type; else any application that says it handles
// the type (the folders' mimeinfo.cache).
int mailtoHandler(std::vector<std::string> *argv, std::string *id)
{
    if (firstOf("Default Applications", argv, id) || firstOf("Added Associations", argv, id)) return 1;
    for (const std::string &dir : applicationFolders()) {
        for (const std::string &candidate : groupValues(dir + "/mimeinfo.cache", "MIME Cache", mailtoType)) {
            std::string file = desktopFile(candidate);
            if (!file.empty() && entryArguments(file, argv)) {
                if (id) *id = candidate;
                return 1;
            }
        }
    }
    return 0;
}

/* Starting it */

// Detached: a session of its own, and a thread that reaps it.
static int startDetached(pid_t pid, const char *what)
{
    if (pid < 0) {
        diag("mail reader not started: %s: %s\n", what, strerror(errno));
        return 0;
    }
    if (!spawnReapLater(pid)) diag("mail reader %d left unreaped: no thread to wait\n", int(pid));
    diag("mail reader started: %s\n", what);
    return 1;
}

int mailerOpen()
{
    if (!mailer.command.empty()) return startDetached(spawnShell(mailer.command.c_str(), nullptr, -1, SPAWN_OWN_SESSION), "MAILER");
    std::vector<std::string> args;
    std::string id;
    if (!mailtoHandler(&args, &id)) {
        diag("no mail reader: no MAILER and no mailto: handler\n");
        return 0;
    }
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return startDetached(spawnProgram(argv.data(), nullptr, -1, SPAWN_OWN_SESSION), id.c_str());
}
