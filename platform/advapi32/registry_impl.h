/*
 * registry_impl.h - the key tree shared by the registry's source files
 * (registry.cpp: the calls and helpers; registry_text.cpp: REGEDIT4).
 * Not for use outside the registry.
 */
#ifndef KTX_REGISTRY_IMPL_H
#define KTX_REGISTRY_IMPL_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "w32base.h"
#include "w32reg.h"

namespace advapi32 {

struct Value {
    std::string name;   /* "" is the default value */
    DWORD type;
    std::string bytes;  /* exactly as written */
};

struct Key;
using KeyPtr = std::shared_ptr<Key>;

struct Key {
    std::string name;
    std::vector<KeyPtr> subkeys;  /* index order = order of creation */
    std::unordered_map<std::string, KeyPtr> byName; /* subkeys by FoldName */
    std::vector<Value> values;    /* index order = order of creation */
    bool deleted = false;
};

/* The longest key or value name, in characters. */
constexpr size_t MaxNameLength = 255;

enum { RootClasses, RootCurrentUser, RootLocalMachine, RootUsers, RootCount };

extern std::mutex Lock;           /* guards everything below and every Key */
extern KeyPtr Roots[RootCount];

const char *RootName(int root);
int RootByName(const std::string &name);
bool SameName(const std::string &a, const std::string &b);
std::string FoldName(const std::string &name); /* the name as SameName compares it */
std::vector<std::string> SplitPath(const std::string &path);
bool NameTooLong(const std::string &path);  /* a part longer than MaxNameLength */
KeyPtr FindChild(const KeyPtr &key, const std::string &name);
Value *FindValue(const KeyPtr &key, const std::string &name);
KeyPtr Walk(KeyPtr key, const std::string &path, bool create);
bool RemoveChild(const KeyPtr &parent, const std::string &name);
void SetValue(const KeyPtr &key, const std::string &name, DWORD type, const std::string &bytes);

/* ResolvePath - a full path ("HKEY_LOCAL_MACHINE\\a\\b"; no root name
 * means HKEY_LOCAL_MACHINE) to its key, created with parents if asked. */
KeyPtr ResolvePath(const std::string &fullPath, bool create);

} // namespace advapi32

#endif /* KTX_REGISTRY_IMPL_H */
