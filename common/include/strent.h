// Singly linked lists of heap strings (used to name ACL stanzas) and an
// in-place lower-casing helper.
// Thread-safety: none inside; a list belongs to one caller at a time.
#ifndef VESK_COMMON_STRENT_H
#define VESK_COMMON_STRENT_H

// One node: str is a C-heap string owned by the node; next is null at the
// tail. A list is a pointer to its first node; the empty list is null.
struct strent {
  char* str;
  strent* next;
};

// A new node holding a heap copy of s, next null. Null when s is null or
// memory is short. Release with freestrlst.
strent* createstrent(const char* s);

// Links node at the tail of list. With a null list (or node) nothing is
// linked. REQUIRES: node is not already in a list.
void addstrtolst(strent* list, strent* node);

// -1 when list is null or a node cannot be made; 0 when a node holding
// exactly s (strcmp) is already in the list; otherwise appends a node for s
// and answers 1. A null s answers -1.
int addstrifuniqtolist(const char* s, strent* list);

// 1 when a node holds exactly s (strcmp), else 0 (also for a null list or s).
int checkstrinlist(const char* s, strent* list);

// Splits s at every sep into a new list: consecutive separators give empty
// pieces, a leading one an empty first piece, a single trailing one no empty
// last piece ("a,b,,c" -> a b "" c; ",a" -> "" a; "a," -> a; "a,," -> a "").
// Null for a null or empty s, or when memory runs short (nothing leaks).
strent* parsestr(const char* s, char sep);

// Frees every node's string and the node, head to tail. Null is allowed.
void freestrlst(strent* list);

// Lower-cases s in place with tolower; null or empty is left alone.
void strtolower(char* s);

#endif  // VESK_COMMON_STRENT_H
