// The strent string lists and strtolower.
#include "strent.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// Keeps singly linked lists of strings in which each node owns a heap copy of its text. Nodes come
// either from a whole string or from parsestr, which cuts a text at a separator; both use
// malloc-family memory, so freestrlst can release any list built here. Appending and searching
// walk the list from the given head. strtolower stands apart and changes its text in place.
strent* createstrent(const char* s) {
  if (s == nullptr) return nullptr;
  strent* node = static_cast<strent*>(std::malloc(sizeof(strent)));
  if (node == nullptr) return nullptr;
  node->str = strdup(s);
  if (node->str == nullptr) {
    std::free(node);
    return nullptr;
  }
  node->next = nullptr;
  return node;
}

void addstrtolst(strent* list, strent* node) {
  if (list == nullptr || node == nullptr) return;
  while (list->next != nullptr) list = list->next;
  list->next = node;
}

int checkstrinlist(const char* s, strent* list) {
  if (s == nullptr) return 0;
  for (; list != nullptr; list = list->next)
    if (list->str != nullptr && std::strcmp(list->str, s) == 0) return 1;
  return 0;
}

// Returns 1 when added, 0 when already present, -1 on null input or failed allocation. The list
// must already have a node, since a new head could not be handed back.
int addstrifuniqtolist(const char* s, strent* list) {
  if (list == nullptr || s == nullptr) return -1;
  if (checkstrinlist(s, list)) return 0;
  strent* node = createstrent(s);
  if (node == nullptr) return -1;
  addstrtolst(list, node);
  return 1;
}

// A node for the n bytes at p: a zero-filled buffer one byte longer.
static strent* pieceNode(const char* p, size_t n) {
  strent* node = static_cast<strent*>(std::malloc(sizeof(strent)));
  if (node == nullptr) return nullptr;
  // The extra zero byte terminates the piece; n may be 0, which gives an empty string.
  node->str = static_cast<char*>(std::calloc(n + 1, 1));
  if (node->str == nullptr) {
    std::free(node);
    return nullptr;
  }
  std::memcpy(node->str, p, n);
  node->next = nullptr;
  return node;
}

// Empty pieces are kept except after a trailing separator: "a,,b," cut at ',' gives "a", "", "b".
strent* parsestr(const char* s, char sep) {
  if (s == nullptr || *s == '\0') return nullptr;
  strent* head = nullptr;
  strent* tail = nullptr;
  const char* pos = s;
  for (;;) {
    const char* hit = std::strchr(pos, sep);
    // A NUL separator never matches inside the text: the piece is the rest.
    if (sep == '\0') hit = nullptr;
    size_t n = hit ? static_cast<size_t>(hit - pos) : std::strlen(pos);
    strent* node = pieceNode(pos, n);
    if (node == nullptr) {
      // No partial list is returned: the pieces made so far are released first.
      freestrlst(head);
      return nullptr;
    }
    if (tail)
      tail->next = node;
    else
      head = node;
    tail = node;
    if (hit == nullptr || hit[1] == '\0') break;
    pos = hit + 1;
  }
  return head;
}

void freestrlst(strent* list) {
  while (list != nullptr) {
    // Read before the node is freed, as list->next is gone afterwards.
    strent* next = list->next;
    std::free(list->str);
    std::free(list);
    list = next;
  }
}

void strtolower(char* s) {
  if (s == nullptr) return;
  // The cast matters because tolower is undefined for negative values other than EOF, which a
  // signed char can hold.
  for (; *s; ++s) *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
}
