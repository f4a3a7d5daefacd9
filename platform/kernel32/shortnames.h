/*
 * shortnames.h - the 8.3 short names of the host machine's files.
 *
 * Every file and directory on a Windows 95/98 disk has a short name as
 * well as its long one: the long name itself when it is a valid 8.3 name
 * in upper case, else one made from it the way Windows 95 makes them
 * (upper case, characters a short name cannot hold become '_', spaces and
 * all but the last point dropped, the base cut to 8 and the extension to
 * 3 characters, and a numeric tail ~1, ~2 ... when the name was changed
 * or would clash).  A short name, once given, stays the file's name for
 * as long as the file lives; names are given in the order files are
 * created through CreateFileA / CreateDirectoryA, and to files made
 * behind the machine's back (by a test on the host disk) when their
 * directory is next looked at, oldest first.
 *
 * Used by files.cpp: searches match a pattern against both names, an
 * open by a short name finds its file, GetShortPathNameA returns them.
 */
#ifndef KTX_HOST_SHORTNAMES_H
#define KTX_HOST_SHORTNAMES_H

#include <map>
#include <string>

namespace kernel32 {

/* IsShortForm - whether name is a valid 8.3 name in upper case, i.e. one
 * that is its own short name (no alternate name). */
bool IsShortForm(const std::string &name);

/* ShortNameOf - the short name of the entry longName of the host
 * directory dirHost, given now if it has none yet; "" when the entry does
 * not exist. */
std::string ShortNameOf(const std::string &dirHost, const std::string &longName);

/* ShortNamesIn - every entry of dirHost with its short name (on-disk
 * long name -> short name), given now where missing. */
std::map<std::string, std::string> ShortNamesIn(const std::string &dirHost);

/* LongNameOfShort - the on-disk name of the entry of dirHost whose short
 * name is shortName (any case); "" when none has it. */
std::string LongNameOfShort(const std::string &dirHost, const std::string &shortName);

/* NoteNewEntry - gives an entry just created in dirHost its short name at
 * once, so that names are numbered in the order of creation. */
void NoteNewEntry(const std::string &dirHost);

} // namespace kernel32

#endif /* KTX_HOST_SHORTNAMES_H */
