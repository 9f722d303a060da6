// The tree's lookups and additions by the shape of their key: thin
// wrappers over Find and Insert (HTree.cpp).
#include "foundation/HTree.h"

// ---- lookups ----

HRecord* HTree::FindById(HWord id) const {
  // Words of the key that are not given start at zero. The four id lookups differ only in how many
  // leading words they pass to Find.
  HWord key[8] = {id};
  return Find(key, false, 1);
}

HRecord* HTree::FindKey2(HWord a, HWord b) const {
  HWord key[8] = {a, b};
  return Find(key, false, 2);
}

HRecord* HTree::FindKey3(HWord a, HWord b, HWord c) const {
  HWord key[8] = {a, b, c};
  return Find(key, false, 3);
}

HRecord* HTree::FindKey4(HWord a, HWord b, HWord c, HWord d) const {
  HWord key[8] = {a, b, c, d};
  return Find(key, false, 4);
}

int64_t HTree::FindIntValue(HWord a) const {
  // -1 stands both for a tree too narrow to have column 1 and for an id that is not found.
  if (columns_ < 2) return -1;
  HWord key[8] = {a};
  HRecord* r = Find(key, false, 1);
  return r ? int64_t(r->Column(1)) : -1;
}

HRecord* HTree::FindNameRecord(const char16_t* text, bool exact) const {
  if (!text) return nullptr;
  // Name keys are the text's hash followed by the text pointer as a word. AddName, AddPair and
  // FindNameValue build the same first two words.
  HWord key[8] = {HashText(text), HtWord(text)};
  return Find(key, exact);
}

HWord HTree::FindName(const char16_t* text, HWord* out, bool exact) const {
  HRecord* r = FindNameRecord(text, exact);
  // Both results are 0 when the name is missing or the tree lacks that column.
  if (out) *out = (r && columns_ > 3) ? r->Column(3) : 0;
  return (r && columns_ > 2) ? r->Column(2) : 0;
}

HWord HTree::FindNameColumn(const char16_t* text, int k, bool exact) const {
  // An out-of-range column is rejected before any search is made.
  if (k < 0 || k >= columns_) return 0;
  HRecord* r = FindNameRecord(text, exact);
  return r ? r->Column(k) : 0;
}

HWord HTree::FindNameValue(const char16_t* text, HWord v, bool exact) const {
  if (!text) return 0;
  HWord key[8] = {HashText(text), HtWord(text), v};
  HRecord* r = Find(key, exact);
  return (r && columns_ > 3) ? r->Column(3) : 0;
}

void* HTree::FindExtended(HWord a, HWord b, HWord c, HWord d) const {
  HWord key[8] = {a, b, c, d};
  HRecord* r = Find(key, false, 4);
  return (r && columns_ > 4) ? r->Object(4) : nullptr;
}

// ---- adding ----

HRecord* HTree::AddName(const char16_t* text, HWord v, HWord w, bool* found) {
  // v and w become key words 2 and 3, after the hash and the pointer.
  HWord key[8] = {HashText(text), HtWord(text), v, w};
  return Insert(key, found);
}

HRecord* HTree::AddKey3(HWord a, HWord b, HWord c, bool* found) {
  HWord key[8] = {a, b, c};
  return Insert(key, found);
}

HRecord* HTree::AddRecord(HWord a, HWord b, HWord c, HWord d, HWord e, void* object, bool* found) {
  // The object pointer is stored as the sixth word of the key.
  HWord key[8] = {a, b, c, d, e, HtWord(object)};
  return Insert(key, found);
}

HRecord* HTree::AddKey4(HWord a, HWord b, HWord c, HWord d, bool* found) {
  HWord key[8] = {a, b, c, d};
  return Insert(key, found);
}

HRecord* HTree::AddPair(const char16_t* text, const char16_t* text2, HWord v, bool* found) {
  HWord key[8] = {HashText(text), HtWord(text), v, HtWord(text2)};
  return Insert(key, found);
}

HRecord* HTree::AddIntPair(HWord a, HWord b, bool* found) {
  HWord key[8] = {a, b};
  return Insert(key, found);
}

HRecord* HTree::AddNodeKey(HWord a, HWord b, HWord c, HWord d, void* entry) {
  HWord key[8] = {a, b, c, d, HtWord(entry)};
  bool present = false;
  HRecord* r = Insert(key, &present);
  // Null means the key was already there, so a caller only ever gets a newly inserted record.
  return present ? nullptr : r;
}

HRecord* HTree::AddIfAbsent(HWord a, HWord b) {
  HWord key[8] = {a, b};
  bool present = false;
  HRecord* r = Insert(key, &present);
  return present ? nullptr : r;
}

HRecord* HTree::AddItem(HWord id, HWord parent, const char16_t* text, bool* found) {
  // The text goes to word 1 and the parent to word 2; FindOrAddId later reads these as Text(1) and
  // Column(2).
  HWord key[8] = {id, HtWord(text), parent};
  return Insert(key, found);
}

HRecord* HTree::FindOrAddId(HWord id, HWord parent, const char16_t* text) {
  HRecord* r = FindById(id);
  // An existing record is never overwritten here; only its empty fields get filled.
  if (!r) return AddItem(id, parent, text);
  // The name is filled only when column 1 holds text (the low four bits of its type) and the new
  // text is non-empty.
  if (columns_ > 1 && (types_[1] & 0x0F) == kHtText && text && *text) {
    const char16_t* name = r->Text(1);
    if (!name || !*name) SetColumn(r, 1, HtWord(text));
  }
  // A stored parent is kept unless it is 0; a parent of 0 never replaces anything.
  if (columns_ > 2 && parent != 0 && r->Column(2) == 0) SetColumn(r, 2, parent);
  return r;
}
