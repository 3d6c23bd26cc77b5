// The new-mail notice's text. Every piece that came from a server or the
// profile goes through headerClean again here: the notice must stay one
// summary and a few short lines whatever a message's headers held.
#include "window/notice.h"

#include "mailwatch/headers.h"

#include <cstdio>
#include <cstring>
#include <string>

static const char separator[] = " \xE2\x80\x94 ";   // " — " between sender and subject
static const char noSender[] = "(unknown sender)";
static const char noSubject[] = "(no subject)";

static std::string cleaned(const char *text, int maxChars)
{
    char out[NOTICE_LINE_CHARS * 4 + 1];
    size_t n = headerClean(text, text ? strlen(text) : 0, out, sizeof out, maxChars);
    return std::string(out, n);
}

// Markup servers read the body as a small subset of HTML, in which these
// three would start a tag or an entity.
static std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

#define FOLDER_CHARS 40   // characters of a folder's name in a line, at most

// "Sender — Subject", with a stand-in for what is missing, cut as a whole;
// a folder other than INBOX follows as " (in Folder)", which the cut keeps.
static std::string messageLine(const NoticeMessage &message)
{
    std::string sender = cleaned(message.sender, NOTICE_LINE_CHARS);
    std::string subject = cleaned(message.subject, NOTICE_LINE_CHARS);
    std::string folder = cleaned(message.folder, FOLDER_CHARS);
    std::string line = (sender.empty() ? noSender : sender) + separator + (subject.empty() ? noSubject : subject);
    if (folder.empty()) return cleaned(line.c_str(), NOTICE_LINE_CHARS);
    std::string in = " (in " + folder + ")";
    int inChars = 0;
    for (unsigned char c : in) inChars += (c & 0xC0) != 0x80;
    return cleaned(line.c_str(), NOTICE_LINE_CHARS - inChars) + in;
}

static void copyText(const std::string &text, char *out, size_t size)
{
    snprintf(out, size, "%s", text.c_str());
}

// The cases: notices off, or nothing new: no notice; the count only: the
// summary and an empty body; the details: a line for each of the first
// NOTICE_LINES messages read, then "and K more" for every new message not
// named, read or not. When no headers were read the body stays empty.
int noticeText(NoticeDetail detail, const char *label, int newCount, const NoticeMessage *messages, int count,
               bool markup, NoticeText *text)
{
    text->summary[0] = text->body[0] = '\0';
    if (detail == NOTICE_OFF || newCount <= 0) return 0;
    if (!messages || count < 0) count = 0;
    if (count > newCount) newCount = count;
    std::string summary = std::to_string(newCount) + " new for " + cleaned(label, NOTICE_LINE_CHARS);
    copyText(summary, text->summary, sizeof text->summary);
    if (detail == NOTICE_COUNT) return 1;
    std::string body;
    int shown = count < NOTICE_LINES ? count : NOTICE_LINES;
    for (int i = 0; i < shown; i++) {
        std::string line = messageLine(messages[i]);
        body += (i ? "\n" : "") + (markup ? escaped(line) : line);
    }
    if (shown > 0 && newCount > shown) body += "\nand " + std::to_string(newCount - shown) + " more";
    copyText(body, text->body, sizeof text->body);
    return 1;
}
