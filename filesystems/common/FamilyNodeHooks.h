// The node hooks (NodeOps) every family writes alike for its own node
// class: a record made without throwing, deleted as its own class, and a
// node of another family refused before any cast. What differs, the fields
// to copy and the time to read, the family names; its node class names its
// nibble as kFamily.
#pragma once
#include <cstdint>
#include <new>

#include "platform/Text.h"
#include "volumes/Node.h"

template <class Node>
struct FamilyNodeHooks {
  static const Node* Of(const cnode* node) {
    return node && node->Family() == Node::kFamily ? static_cast<const Node*>(node) : nullptr;
  }
  static cnode* Create() { return new (std::nothrow) Node(); }
  static void Destroy(cnode* node) { delete static_cast<Node*>(node); }
  template <void (*kCopy)(Node* to, const Node* from)>
  static bool CopyFields(cnode* to, const cnode* from) {
    if (!Of(to) || !Of(from)) return false;
    kCopy(static_cast<Node*>(to), static_cast<const Node*>(from));
    return true;
  }
  template <uint64_t (Node::*kTime)(int which) const>
  static bool FileTime(const cnode* node, uint64_t* out, int which) {
    const Node* n = Of(node);
    if (!n) return false;
    *out = (n->*kTime)(which);
    return true;
  }
  static WString TimeText(const cnode* node, int which) {
    const Node* n = Of(node);
    return n ? n->GetTimeText(which) : WString();
  }
};
