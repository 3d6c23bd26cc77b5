// The words of the new-mail notice: a summary with the count and the
// account, and under it who wrote and about what, as far as the profile's
// NOTIFY allows. Pure text work, for the window to hand to the desktop.
#pragma once

#define NOTICE_LINES        3      // messages named in a notice, at most
#define NOTICE_LINE_CHARS   120    // characters of one line of the body, at most
#define NOTICE_SUMMARY_SIZE 256    // bytes of a summary, with its zero
#define NOTICE_BODY_SIZE    2048   // bytes of a body, with its zero: three escaped lines and the rest's count

// NOTIFY's values, as settings/prefs.h reads them.
enum NoticeDetail {
    NOTICE_OFF = 0,       // no notice
    NOTICE_COUNT = 1,     // the count only: no sender or subject anywhere
    NOTICE_MESSAGES = 2,  // the count, and the newest messages' senders and subjects
};

// One new message as its headers gave it (UTF-8; null or "" when missing).
struct NoticeMessage {
    const char *sender;
    const char *subject;
    const char *folder = nullptr;   // the IMAP folder it came in, when not INBOX; null or "": none
};

struct NoticeText {
    char summary[NOTICE_SUMMARY_SIZE];   // "3 new for alice on mail.example.org"
    char body[NOTICE_BODY_SIZE];         // "Sender — Subject" lines ("... (in Lists)" for a message in
                                         // another folder than INBOX), then "and K more"; "" under
                                         // NOTICE_COUNT
};


// The notice for newCount new messages of the account that label names
// (window/label.h), of which messages (newest
// first, count of them) had their headers read. markup: the desktop's
// notification service reads markup in the body, so & < > are escaped.
// 1 with text filled when there is a notice to show, else 0.
int noticeText(NoticeDetail detail, const char *label, int newCount, const NoticeMessage *messages, int count,
               bool markup, NoticeText *text);
