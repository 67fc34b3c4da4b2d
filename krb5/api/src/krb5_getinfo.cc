// One line read from the controlling terminal, optionally without echo.
// Thread-safety: not thread-safe (static buffer); no daemon path calls it.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "krb5lib.h"

char* get_info(const char* prompt, const char* mode) {
  static char line[1024];
  char tty[L_ctermid];
  FILE* term = fopen(ctermid(tty), "r+");
  if (term == nullptr) return nullptr;
  setvbuf(term, nullptr, _IONBF, 0);

  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTSTP);
  sigprocmask(SIG_BLOCK, &block, &old);

  struct termios saved;
  bool quiet = mode != nullptr && strcmp(mode, "QUIET") == 0;
  bool restore = tcgetattr(fileno(term), &saved) == 0;
  if (quiet && restore) {
    struct termios noecho = saved;
    noecho.c_lflag &= ~(tcflag_t)(ECHO | ECHOE | ECHOK | ECHONL);
    tcsetattr(fileno(term), TCSAFLUSH, &noecho);
  }
  fputs(prompt ? prompt : "", term);
  size_t n = 0;
  int c;
  while ((c = fgetc(term)) != EOF && c != '\n') {
    if (n < sizeof line - 1) line[n++] = (char)c;
  }
  line[n] = '\0';
  fputc('\n', term);
  if (quiet && restore) tcsetattr(fileno(term), TCSAFLUSH, &saved);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  fclose(term);
  return line;
}
