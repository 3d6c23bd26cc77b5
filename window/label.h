// The words that tell the user which account a window, a notice or a status
// text belongs to, so that two hamsters on one desktop can be told apart.
#pragma once

#define LABEL_SIZE 300   // bytes of a label, with its zero: a user and a server name

// The cases, first match wins: the program runs with --name NAME: NAME;
// the account has a user and a server: "alice@example.com on
// imap.example.com" (the server's name alone, without scheme, port or
// mailbox; the host as typed when it does not parse); only one of the two:
// that one; neither: "".
void accountLabel(char *text, int size);
