// The module copy as a PE image (Microsoft's PE format documentation):
// the headers, the section table and the resource section (.rsrc), whose
// tree of directories (type, name, language) leads to data entries that
// hold the RVA and size of each resource.
//
// The execution level is written in place: the module's manifest keeps
// spaces after level="asInvoker" for the longest level. The icon and the
// version resource change the resource section's size, so it is rebuilt
// from its leaves; the sections behind it move with it (in the file and in
// memory), which only those that nothing but a data directory points into
// may do (the base relocations), and the header's sizes follow.
#include "peres.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "common.h"
#include "zip/peformat.h"
#include "zip/zipformat.h"

// The six keys ParseVersionInfo accepts; any other key in a --version-info pair is refused.
const char* const kVersionKeys[6] = {"ProductName",    "FileDescription", "CompanyName",
                                     "LegalCopyright", "ProductVersion",  "FileVersion"};

namespace {

// The resource id of the group icon that ReplaceIcon replaces, and the language of a new version
// resource. It is also the icons' language when the module has no such group.
enum : uint32_t { kIconId = 100, kVersionLanguage = 0x0409 };

// Little-endian 16-bit read of two bytes at an offset. The caller keeps at + 1 inside the string.
uint16_t Get16(const std::string& d, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8);
}
// Little-endian 32-bit read built from two 16-bit reads. The low half comes from the lower
// address.
uint32_t Get32(const std::string& d, size_t at) { return Get16(d, at) | static_cast<uint32_t>(Get16(d, at + 2)) << 16; }
// Writes the low 16 bits of v, low byte first, over bytes that already exist. It never grows the
// string.
void Put16(std::string* d, size_t at, uint32_t v) {
  (*d)[at] = static_cast<char>(v & 0xFF);
  (*d)[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string* d, size_t at, uint32_t v) {
  Put16(d, at, v & 0xFFFF);
  Put16(d, at + 2, v >> 16);
}
// Appends the low 16 bits of v, low byte first. This is how WriteTree and the version blocks build
// their output.
void Add16(std::string* d, uint32_t v) {
  d->push_back(static_cast<char>(v & 0xFF));
  d->push_back(static_cast<char>(v >> 8 & 0xFF));
}
void Add32(std::string* d, uint32_t v) {
  Add16(d, v & 0xFFFF);
  Add16(d, v >> 16);
}
// Appends zero bytes until the size is a multiple. It appends nothing when the size already is
// one.
void PadTo(std::string* d, size_t multiple) {
  while (d->size() % multiple) d->push_back('\0');
}
// Stores the reason and returns false, so a failure and its message fit in one return statement.
bool Failed(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

// Rounds v up to a multiple of a, for example (0x2100, 0x200) gives 0x2200. A must not be zero;
// ReadImage refuses zero alignments before any call with them.
uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// UTF-8 to UTF-16; false for text that is not UTF-8.
bool ToUtf16(const std::string& text, std::u16string* out) {
  // Any text the output held before is dropped, so a failed conversion leaves only the units
  // decoded so far.
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    // Continuation bytes that follow a lead byte: 0 for ASCII, and 1 to 3 for 110xxxxx, 1110xxxx
    // and 11110xxx. A stray continuation byte or 0xF8 and above gives -1.
    const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // For a multibyte lead byte, the sequence's last byte must lie inside the text. For ASCII the
    // added 1 makes the test never fire.
    if (extra < 0 || i + extra >= text.size() + (extra ? 0 : 1)) return false;
    // Keeps the lead byte's payload bits: 0x3F >> 1 is 0x1F for two-byte forms, 0x0F for three,
    // and 0x07 for four.
    uint32_t c = extra ? b & (0x3F >> extra) : b;
    for (int k = 1; k <= extra; k++) {
      const uint8_t t = static_cast<uint8_t>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3F);
    }
    // Refuses overlong forms, such as C0 80 for zero, which decodes below 0x80. It also refuses
    // values past U+10FFFF and the surrogate range, which UTF-8 may not encode.
    static const uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    // Code points above the BMP become a surrogate pair. U+1F600 gives 0xF600 after subtracting
    // 0x10000, so D83D then DE00.
    if (c >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// ---- the image's headers ---------------------------------------------------

struct Section {
  // The section's fields are kept so that RewriteResources can rewrite them in the copy at this
  // offset.
  size_t header;  // offset of its 40-byte entry in the section table
  uint32_t virtualSize, rva, rawSize, rawOffset;
};

// The parts of the headers that RewriteResources needs to read and then update: where the
// directories and section table lie, and the two alignments.
struct Image {
  size_t optional;     // offset of the optional header
  size_t directories;  // offset of the data directories
  uint32_t directoryCount;
  uint32_t fileAlignment, sectionAlignment;
  std::vector<Section> sections;
};

// Fills im from the module's bytes, and fails with a reason when the headers or any section's raw
// data fall outside the string. Later Get32 and Put32 calls on those offsets then stay in range.
bool ReadImage(const std::string& d, Image* im, std::string* error) {
  PeHeaders pe;
  if (!ReadPeHeaders(reinterpret_cast<const uint8_t*>(d.data()),
                     static_cast<uint32_t>(std::min<size_t>(d.size(), UINT32_MAX)), &pe))
    return Failed(error, "the module is not a PE file");
  im->optional = pe.optional;
  // The optional header and the whole section table must lie in the file before any section entry
  // is read.
  if (!PeInside(d.size(), im->optional, pe.optionalSize + uint64_t{kSectionHeaderSize} * pe.sectionCount))
    return Failed(error, "the module's headers are cut short");
  im->directoryCount = pe.directoryCount;
  im->directories = pe.directories;
  // The directory count must reach past the relocation directory, because RewriteResources reads
  // both the resource entry and the relocation entry.
  if (im->directoryCount <= kPeDirRelocations ||
      im->directories + kPeDirectorySize * im->directoryCount > im->optional + pe.optionalSize)
    return Failed(error, "the module's data directories are missing");
  im->sectionAlignment = Get32(d, im->optional + kPeSectionAlignment);
  im->fileAlignment = Get32(d, im->optional + kPeFileAlignment);
  // A zero alignment would divide by zero in AlignUp.
  if (!im->fileAlignment || !im->sectionAlignment) return Failed(error, "the module's alignments are zero");
  for (uint32_t i = 0; i < pe.sectionCount; i++) {
    Section s;
    s.header = pe.sections + kSectionHeaderSize * i;
    s.virtualSize = Get32(d, s.header + kSectionVirtualSize);
    s.rva = Get32(d, s.header + kSectionRva);
    s.rawSize = Get32(d, s.header + kSectionRawSize);
    s.rawOffset = Get32(d, s.header + kSectionRawOffset);
    // Every section's raw bytes must lie inside the file, since RewriteResources copies them with
    // substr and replace.
    if (!PeInside(d.size(), s.rawOffset, s.rawSize))
      return Failed(error, "a section of the module lies outside its file");
    im->sections.push_back(s);
  }
  return true;
}

// ---- the resource tree (a flat list of its leaves) ------------------------

// A name or type: an id, or a string (which sorts before every id).
struct Key {
  // True when the entry's key field has the high bit set, meaning it names a string. Id is then
  // only the low bits of the offset and is not compared.
  bool named;
  uint16_t id;
  std::u16string name;
  // Named keys sort before ids, names by UTF-16 code units and ids by value. This is the order the
  // PE format wants for entries within a directory.
  bool operator<(const Key& o) const {
    if (named != o.named) return named;
    return named ? name < o.name : id < o.id;
  }
};

// One resource with its full path (type, name, language), its code page, and a copy of its bytes.
struct Leaf {
  Key type, name;
  uint16_t language;
  uint32_t codePage;
  std::string data;
};

// The state that the recursive ReadDirectory calls share: where the section lies, where leaves go,
// where an error is written, and a step count.
struct TreeReader {
  const std::string* image;
  size_t base;    // file offset of the resource section
  uint32_t size;  // of its raw data
  uint32_t rva;   // of the section
  std::vector<Leaf>* leaves;
  std::string* error;
  // Counts directories visited across the whole walk. Past 100000 the walk stops, so a directory
  // that points back at an ancestor cannot recurse forever.
  int steps;  // guards a tree that loops
};

const uint8_t* TreeBytes(const TreeReader* r) { return reinterpret_cast<const uint8_t*>(r->image->data()) + r->base; }

// Fills key from an entry's key field. For a string key it copies the length-prefixed UTF-16 name
// that PeResourceName locates within the section.
bool ReadKey(TreeReader* r, uint32_t field, Key* key) {
  key->named = field & kResourceHighBit;
  key->id = static_cast<uint16_t>(field);
  if (!key->named) return true;
  uint32_t length = 0;
  uint64_t units = 0;
  // Fails when the string's offset, length or units fall outside the section's raw data.
  if (!PeResourceName(TreeBytes(r), r->size, field, &length, &units)) return false;
  for (uint32_t i = 0; i < length; i++)
    key->name.push_back(static_cast<char16_t>(ReadLe16(TreeBytes(r) + units + 2 * i)));
  return true;
}

// Walks one directory at offset at. Level 0 holds types, level 1 names and level 2 languages. Path
// carries the keys chosen at the levels above, and each data entry at level 2 appends one leaf.
bool ReadDirectory(TreeReader* r, uint32_t at, int level, Leaf path) {
  const uint8_t* tree = TreeBytes(r);
  uint32_t entries = 0;
  // A damaged count or a directory header outside the section fails here before any entry is read.
  if (++r->steps > 100000 || !PeResourceEntryCount(tree, r->size, at, &entries))
    return Failed(r->error, "the module's resource tree is damaged");
  for (uint32_t i = 0; i < entries; i++) {
    const PeResourceEntry entry = PeResourceEntryAt(tree, at, i);
    Key key;
    if (!ReadKey(r, entry.key, &key)) return Failed(r->error, "the module's resource tree is damaged");
    // Each entry starts from a copy of the parent's path, so siblings do not see one another's
    // keys.
    Leaf leaf = path;
    if (level == 0) leaf.type = key;
    if (level == 1) leaf.name = key;
    // Only the id is kept for a language; a named language key would lose its string here.
    if (level == 2) leaf.language = key.id;
    if (entry.target & kResourceHighBit) {
      // A subdirectory below the language level is refused. Without this check, ReadDirectory
      // would fill no field for level 3 and still recurse.
      if (level >= 2 || !ReadDirectory(r, entry.target & ~kResourceHighBit, level + 1, leaf)) {
        if (r->error->empty()) *r->error = "the module's resource tree is damaged";
        return false;
      }
      continue;
    }
    // Data entries are accepted only at the language level, and the 16-byte data entry must lie in
    // the section.
    if (level != 2 || !PeInside(r->size, entry.target, kResourceDataEntrySize))
      return Failed(r->error, "the module's resource tree is damaged");
    const uint8_t* data = tree + entry.target;
    const uint32_t dataRva = ReadLe32(data + kResourceDataRva), dataSize = ReadLe32(data + kResourceDataSize);
    // The data's RVA is turned into a section offset. Data held in another section, or running
    // past this one's raw bytes, is refused.
    if (dataRva < r->rva || !PeInside(r->size, dataRva - r->rva, dataSize))
      return Failed(r->error, "a resource of the module lies outside its section");
    leaf.codePage = ReadLe32(data + kResourceCodePage);
    // The bytes are copied, since WriteTree places them again at new offsets.
    leaf.data = r->image->substr(r->base + (dataRva - r->rva), dataSize);
    r->leaves->push_back(leaf);
  }
  return true;
}

// ---- writing the tree ------------------------------------------------------

// The section's bytes for the leaves at the given RVA: every directory
// (root, types, names), then the data entries, the name strings, and the
// data, each resource at a multiple of 8.
std::string WriteTree(std::vector<Leaf> leaves, uint32_t rva) {
  // Orders leaves by type, then name, then language, so each type's names and each name's
  // languages lie next to one another. The grouping and the offset sums below rely on this.
  std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
    if (a.type < b.type || b.type < a.type) return a.type < b.type;
    if (a.name < b.name || b.name < a.name) return a.name < b.name;
    return a.language < b.language;
  });
  auto sameType = [](const Leaf& a, const Leaf& b) { return !(a.type < b.type) && !(b.type < a.type); };
  auto sameName = [&](const Leaf& a, const Leaf& b) {
    return sameType(a, b) && !(a.name < b.name) && !(b.name < a.name);
  };
  // Groups: the first leaf of each type and of each (type, name).
  std::vector<size_t> types, names;
  // Marks where a type or a (type, name) pair begins. Each (type, name) group lies inside one type
  // group because of the sort.
  for (size_t i = 0; i < leaves.size(); i++) {
    if (i == 0 || !sameType(leaves[i - 1], leaves[i])) types.push_back(i);
    if (i == 0 || !sameName(leaves[i - 1], leaves[i])) names.push_back(i);
  }
  auto groupEnd = [&](const std::vector<size_t>& starts, size_t k) {
    return k + 1 < starts.size() ? starts[k + 1] : leaves.size();
  };
  // Offsets: root, type directories, name directories, data entries.
  uint32_t at = kResourceDirectorySize + kResourceEntrySize * static_cast<uint32_t>(types.size());
  // Offsets of each type's directory and of each name directory. For two leaves of one type with
  // two names, and the format's 16-byte directories and 8-byte entries: the root is 24 bytes,
  // typeDir is 24, nameDir is 56 and 80, and the data entries start at 104.
  std::vector<uint32_t> typeDir, nameDir;
  for (size_t k = 0; k < types.size(); k++) {
    typeDir.push_back(at);
    // The number of names in type k, which is the entry count of its directory.
    uint32_t count = 0;
    for (size_t n : names)
      if (n >= types[k] && n < groupEnd(types, k)) count++;
    at += kResourceDirectorySize + kResourceEntrySize * count;
  }
  for (size_t k = 0; k < names.size(); k++) {
    nameDir.push_back(at);
    at += kResourceDirectorySize + kResourceEntrySize * static_cast<uint32_t>(groupEnd(names, k) - names[k]);
  }
  // Data entry i belongs to sorted leaf i; the language entries below point at dataEntries + 16 *
  // i.
  const uint32_t dataEntries = at;
  // Strings come after the data entries. Their offsets are fixed before the directories that point
  // at them are written.
  at += kResourceDataEntrySize * static_cast<uint32_t>(leaves.size());
  // Strings, each once per key.
  std::map<std::u16string, uint32_t> strings;
  // Each distinct name is stored once, as a 16-bit length and then its units. Offsets are from the
  // section's start, as the key fields want.
  std::string stringBytes;
  for (const Leaf& l : leaves)
    for (const Key* k : {&l.type, &l.name})
      if (k->named && !strings.count(k->name)) {
        // A name used both as a type and as a name shares one string.
        strings[k->name] = at + static_cast<uint32_t>(stringBytes.size());
        Add16(&stringBytes, static_cast<uint32_t>(k->name.size()));
        for (char16_t c : k->name) Add16(&stringBytes, c);
      }
  // Resource data starts 8-aligned after the strings, and each following resource is also rounded
  // up to 8.
  const uint32_t dataStart = AlignUp(at + static_cast<uint32_t>(stringBytes.size()), 8);

  std::string out;
  // A named key field is the string's offset with the high bit set; an id key is the id itself.
  auto keyField = [&](const Key& k) { return k.named ? kResourceHighBit | strings[k.name] : k.id; };
  auto directory = [&](uint32_t namedCount, uint32_t idCount) {
    Add32(&out, 0);  // characteristics
    Add32(&out, 0);  // time stamp
    Add32(&out, 0);  // version
    Add16(&out, namedCount);
    Add16(&out, idCount);
  };
  // Counts named and id keys separately, since a directory header gives the two counts apart. The
  // sort already puts the named keys first.
  auto counts = [](const std::vector<const Key*>& keys, uint32_t* named, uint32_t* ids) {
    *named = *ids = 0;
    for (const Key* k : keys) (k->named ? *named : *ids)++;
  };
  std::vector<const Key*> keys;
  for (size_t t : types) keys.push_back(&leaves[t].type);
  uint32_t named, ids;
  counts(keys, &named, &ids);
  directory(named, ids);
  // Root entries point at the type directories, with the high bit marking a subdirectory.
  for (size_t k = 0; k < types.size(); k++) {
    Add32(&out, keyField(leaves[types[k]].type));
    Add32(&out, kResourceHighBit | typeDir[k]);
  }
  // Type directories are written in the same order as typeDir and name directories in names order.
  // The writing order therefore matches the offsets computed above.
  for (size_t k = 0; k < types.size(); k++) {
    keys.clear();
    std::vector<size_t> inType;
    // Finds the name groups that belong to type k. Their indexes n also index nameDir.
    for (size_t n = 0; n < names.size(); n++)
      if (names[n] >= types[k] && names[n] < groupEnd(types, k)) inType.push_back(n);
    for (size_t n : inType) keys.push_back(&leaves[names[n]].name);
    counts(keys, &named, &ids);
    directory(named, ids);
    for (size_t n : inType) {
      Add32(&out, keyField(leaves[names[n]].name));
      Add32(&out, kResourceHighBit | nameDir[n]);
    }
  }
  // Each language directory has only id entries, one per leaf in its (type, name) group.
  for (size_t k = 0; k < names.size(); k++) {
    directory(0, static_cast<uint32_t>(groupEnd(names, k) - names[k]));
    for (size_t i = names[k]; i < groupEnd(names, k); i++) {
      Add32(&out, leaves[i].language);
      // Leaf i's data entry, which sits at the same index in the data-entry array written next.
      Add32(&out, dataEntries + kResourceDataEntrySize * static_cast<uint32_t>(i));
    }
  }
  // Data offsets follow the same rounding as the PadTo calls further down, so the RVAs recorded
  // here match where the bytes land.
  uint32_t data = dataStart;
  for (const Leaf& l : leaves) {
    // The entry holds an RVA, meaning the section's RVA plus the offset within the section.
    Add32(&out, rva + data);
    Add32(&out, static_cast<uint32_t>(l.data.size()));
    Add32(&out, l.codePage);
    // The data entry's reserved field.
    Add32(&out, 0);
    data = AlignUp(data + static_cast<uint32_t>(l.data.size()), 8);
  }
  // Pads the string bytes out to dataStart, which is the 8-aligned offset used for the first
  // resource.
  out += stringBytes;
  PadTo(&out, 8);
  for (const Leaf& l : leaves) {
    out += l.data;
    PadTo(&out, 8);
  }
  return out;
}

// ---- icon ------------------------------------------------------------------

// An .ico file (ICONDIR, then 16-byte ICONDIRENTRYs): its group resource
// (the same header, 14-byte entries whose last field is the id of the
// RT_ICON resource holding the image) and its images.
bool ReadIconFile(const std::string& path, const std::string& ico, std::vector<std::string>* images, std::string* group,
                  std::string* error) {
  // Prefix shared by every refusal, naming the file.
  const std::string refused = path + ": not an icon file (.ico): ";
  // The ICONDIR header: reserved 0, type 1 for icons, then the image count at offset 4.
  if (ico.size() < 6 || Get16(ico, 0) != 0 || Get16(ico, 2) != 1)
    return Failed(error, refused + "no icon directory at its start");
  const uint16_t count = Get16(ico, 4);
  if (count == 0) return Failed(error, refused + "it holds no image");
  // Checks that the file holds count directory entries of 16 bytes each after the 6-byte header.
  if (ico.size() < 6 + 16u * count) return Failed(error, refused + "its directory is cut short");
  // The group resource starts with the same 6-byte header as the .ico file.
  group->assign(ico, 0, 6);
  for (uint16_t i = 0; i < count; i++) {
    const size_t entry = 6 + 16u * i;
    // The entry's byte count and file offset of the image.
    const uint32_t size = Get32(ico, entry + 8), offset = Get32(ico, entry + 12);
    // The size is compared against the room after the offset, so a large offset plus size cannot
    // wrap around. A size below 8 is refused, which also makes the 8-byte PNG comparison well
    // defined.
    if (size < 8 || offset > ico.size() || size > ico.size() - offset)
      return Failed(error, refused + "image " + std::to_string(i + 1) + " lies outside the file");
    const std::string image = ico.substr(offset, size);
    const bool png = image.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    // Anything that is not PNG must start with a 40-byte BITMAPINFOHEADER size field.
    if (!png && Get32(image, 0) != 40)
      return Failed(error, refused + "image " + std::to_string(i + 1) + " is neither a bitmap nor PNG");
    images->push_back(image);
    // The first 12 bytes of the 16-byte entry carry over, leaving out the file offset. The 2-byte
    // id that ReplaceIcon fills in then follows.
    group->append(ico, entry, 12);
    Add16(group, 0);  // the id, filled in once known
  }
  return true;
}

// Reads path and replaces group icon 100 and its images in leaves with the file's images. Other
// groups and their icons stay.
bool ReplaceIcon(std::vector<Leaf>* leaves, const std::string& path, std::string* error) {
  std::string ico;
  if (!ReadWholeFile(path, &ico, error)) return false;
  std::vector<std::string> images;
  std::string group;
  if (!ReadIconFile(path, ico, &images, &group, error)) return false;
  // The module's group icon and the images it names go.
  uint16_t language = kVersionLanguage;
  // The RT_ICON ids that the old group names. Each 14-byte group entry keeps its id in the last
  // two bytes.
  std::vector<uint16_t> old;
  for (const Leaf& l : *leaves)
    if (!l.type.named && l.type.id == kRtGroupIcon && !l.name.named && l.name.id == kIconId) {
      language = l.language;
      // Entries are read only while a whole 14 bytes remain, so a truncated group yields fewer ids
      // and nothing is read out of range.
      for (size_t e = 6; e + 14 <= l.data.size(); e += 14) old.push_back(Get16(l.data, e + 12));
    }
  // Leaves that have a named type or name never match, so only id-keyed resources are removed.
  leaves->erase(std::remove_if(leaves->begin(), leaves->end(),
                               [&](const Leaf& l) {
                                 if (l.type.named || l.name.named) return false;
                                 if (l.type.id == kRtGroupIcon) return l.name.id == kIconId;
                                 return l.type.id == kRtIcon &&
                                        std::find(old.begin(), old.end(), l.name.id) != old.end();
                               }),
                leaves->end());
  // New images under ids no other icon uses.
  uint16_t id = 1;
  // Each image takes the lowest free id from where the last one left off. If ids 1 and 2 belong to
  // another group, two new images get 3 and 4.
  for (size_t i = 0; i < images.size(); i++, id++) {
    // The loop stops on the first free id without incrementing. The outer loop's id++ then moves
    // past the id just given out.
    for (bool taken = true; taken; id++) {
      taken = false;
      for (const Leaf& l : *leaves) taken |= !l.type.named && l.type.id == kRtIcon && !l.name.named && l.name.id == id;
      if (!taken) break;
    }
    // Group entry i starts at 6 + 14 * i; its id field sits at +12.
    Put16(&group, 6 + 14 * i + 12, id);
    // Icons are given code page 0, and the new leaves are counted as taken ids for the next image.
    leaves->push_back({{false, kRtIcon, {}}, {false, id, {}}, language, 0, images[i]});
  }
  // The new group keeps id 100 and the old group's language, or 0x0409 when there was none.
  leaves->push_back({{false, kRtGroupIcon, {}}, {false, kIconId, {}}, language, 0, group});
  return true;
}

// ---- version resource ------------------------------------------------------

// A VS_VERSIONINFO block: wLength, wValueLength, wType, the key (UTF-16,
// ending in zero), padding to 4, the value, padding to 4, the children.
std::string VersionBlock(const char* key, uint16_t valueLength, bool text, const std::string& value,
                         const std::string& children) {
  // The first six bytes hold wLength, wValueLength and wType, which are filled in once the size is
  // known.
  std::string b(6, '\0');
  std::u16string k;
  ToUtf16(key, &k);
  for (char16_t c : k) Add16(&b, c);
  Add16(&b, 0);
  // The value, and then the children, each start on a 4-byte boundary, counted from the block's
  // start.
  PadTo(&b, 4);
  b += value;
  // A block without children gets no trailing padding. The callers pad between sibling blocks
  // instead.
  if (!children.empty()) {
    PadTo(&b, 4);
    b += children;
  }
  // WLength covers the whole block, including the children, but not the padding that a parent adds
  // after it.
  Put16(&b, 0, static_cast<uint32_t>(b.size()));
  // For text values the value length counts UTF-16 units, including the terminating zero. For
  // binary values it counts bytes.
  Put16(&b, 2, valueLength);
  Put16(&b, 4, text ? 1 : 0);
  return b;
}

// "1.2.3.4" (up to four numbers; missing ones are 0) as the two 32-bit
// halves of VS_FIXEDFILEINFO (ParseVersionInfo lets no other text through).
void VersionNumbers(const std::string& text, uint32_t* high, uint32_t* low) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t n = 0, i = 0;
  // Reads at most four dot-separated numbers and stops at the first character that is neither a
  // digit nor a dot.
  while (n < 4 && i < text.size() && text[i] >= '0' && text[i] <= '9') {
    uint32_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= 0xFFFF) v = v * 10 + (text[i++] - '0');
    // Digits stop being taken once the value passes 0xFFFF, and the mask keeps 16 bits. For
    // "1.2.3" the result is high 0x00010002 and low 0x00030000.
    parts[n++] = v & 0xFFFF;
    // A trailing dot or an early non-digit ends the parse; the numbers not read stay 0.
    if (i < text.size() && text[i] == '.')
      i++;
    else
      break;
  }
  *high = parts[0] << 16 | parts[1];
  *low = parts[2] << 16 | parts[3];
}

// Builds VS_VERSION_INFO from the pairs in their given order. Each pair becomes a string block in
// one string table.
std::string VersionResource(const std::vector<std::pair<std::string, std::string>>& info) {
  std::string strings;
  std::string fileVersion, productVersion;
  for (const auto& kv : info) {
    if (kv.first == "FileVersion") fileVersion = kv.second;
    if (kv.first == "ProductVersion") productVersion = kv.second;
    std::u16string value;
    ToUtf16(kv.second, &value);
    std::string v;
    for (char16_t c : value) Add16(&v, c);
    Add16(&v, 0);
    // Each string block starts on a 4-byte boundary after the one before it.
    PadTo(&strings, 4);
    // The value length counts the UTF-16 units plus the terminator. The pairs were checked as
    // UTF-8 by ParseVersionInfo.
    strings += VersionBlock(kv.first.c_str(), static_cast<uint16_t>(value.size() + 1), true, v, "");
  }
  // Without a ProductVersion the fixed part uses the file version for both numbers. Without
  // either, both are zero.
  if (productVersion.empty()) productVersion = fileVersion;
  // VS_FIXEDFILEINFO: signature, structure version 1.0, the versions, flags
  // mask and flags, VOS_NT_WINDOWS32, VFT_APP, no subtype, no date.
  std::string fixed;
  uint32_t fileHigh, fileLow, productHigh, productLow;
  VersionNumbers(fileVersion, &fileHigh, &fileLow);
  VersionNumbers(productVersion, &productHigh, &productLow);
  // Thirteen DWORDs, which is 52 bytes, the fixed part's size given as the value length.
  for (uint32_t v :
       {0xFEEF04BDu, 0x00010000u, fileHigh, fileLow, productHigh, productLow, 0x3Fu, 0u, 0x00040004u, 1u, 0u, 0u, 0u})
    Add32(&fixed, v);
  // U.S. English text in UTF-16 (code page 1200), the language the
  // Translation value names.
  const std::string table = VersionBlock("040904B0", 0, true, "", strings);
  // The Translation value is one language and code page pair: 0x0409, then 1200.
  std::string translation;
  Add16(&translation, kVersionLanguage);
  Add16(&translation, 1200);
  // StringFileInfo holds the single string table.
  std::string children = VersionBlock("StringFileInfo", 0, true, "", table);
  // VarFileInfo must start on a 4-byte boundary after StringFileInfo.
  PadTo(&children, 4);
  children += VersionBlock("VarFileInfo", 0, true, "", VersionBlock("Translation", 4, false, translation, ""));
  // The root's value is the fixed part, and it is binary (wType 0).
  return VersionBlock("VS_VERSION_INFO", static_cast<uint16_t>(fixed.size()), false, fixed, children);
}

// ---- the resource section rebuilt --------------------------------------------

bool RewriteResources(const ModuleChanges& changes, std::string* module, std::string* error) {
  // Works on the module's bytes and replaces them only at the end through swap. On failure the
  // module is left as it was.
  std::string& d = *module;
  Image im;
  if (!ReadImage(d, &im, error)) return false;
  // The resource directory's RVA. A section must start exactly there, or the module is refused.
  const uint32_t resourceRva = Get32(d, im.directories + kPeDirectorySize * kPeDirResources);
  // Set to size, meaning not found. A zero resource RVA never matches.
  size_t index = im.sections.size();
  for (size_t i = 0; i < im.sections.size(); i++)
    if (resourceRva && im.sections[i].rva == resourceRva) index = i;
  if (index == im.sections.size()) return Failed(error, "the module has no resource section of its own");
  const Section rsrc = im.sections[index];
  // Sections behind it move; only those that a data directory alone points
  // into can (code and data hold their addresses elsewhere).
  for (size_t i = index + 1; i < im.sections.size(); i++) {
    // Every section after the resource section must be the one starting at the relocation
    // directory's RVA. Its only pointers in the headers are data directories, which the loop below
    // moves.
    const uint32_t relocRva = Get32(d, im.directories + kPeDirectorySize * kPeDirRelocations);
    if (im.sections[i].rva != relocRva)
      return Failed(error, "the module has sections behind its resources that cannot move");
  }

  std::vector<Leaf> leaves;
  // The tree is read within the smaller of the raw and virtual sizes, so neither file padding nor
  // bytes that are not in the file are taken as tree data.
  TreeReader reader = {&d, rsrc.rawOffset, std::min(rsrc.rawSize, rsrc.virtualSize), rsrc.rva, &leaves, error, 0};
  // The walk starts at the root, at section offset 0, with an empty path.
  if (!ReadDirectory(&reader, 0, 0, Leaf())) return false;
  // The icon is replaced before the version resource, and either one can be given alone.
  if (!changes.iconPath.empty() && !ReplaceIcon(&leaves, changes.iconPath, error)) return false;
  // Every existing RT_VERSION leaf goes, whatever its name or language. One version resource, id 1
  // in 0x0409, takes their place.
  if (!changes.versionInfo.empty()) {
    leaves.erase(std::remove_if(leaves.begin(), leaves.end(),
                                [](const Leaf& l) { return !l.type.named && l.type.id == kRtVersion; }),
                 leaves.end());
    leaves.push_back(
        {{false, kRtVersion, {}}, {false, 1, {}}, kVersionLanguage, 0, VersionResource(changes.versionInfo)});
  }
  // The tree is built for the section's unchanged RVA, since the resource section itself does not
  // move.
  const std::string tree = WriteTree(leaves, rsrc.rva);

  // The new layout: the resource section's raw and virtual sizes, then each
  // section behind it at the next aligned offset and RVA.
  const uint32_t newRaw = AlignUp(static_cast<uint32_t>(tree.size()), im.fileAlignment);
  // The change in the section's file size. With file alignment 0x200, a 0x2100-byte tree takes
  // 0x2200; against an old raw size of 0x1800 the shift is +0x400.
  const int64_t rawShift = static_cast<int64_t>(newRaw) - rsrc.rawSize;
  // Old and new ends in memory, aligned to sections. At RVA 0x5000 with alignment 0x1000, an old
  // size of 0x1800 ends at 0x7000 and a 0x2100-byte tree ends at 0x8000, so later sections shift
  // by 0x1000.
  const uint32_t oldEnd = AlignUp(rsrc.rva + std::max(rsrc.virtualSize, rsrc.rawSize), im.sectionAlignment);
  const uint32_t newEnd = AlignUp(rsrc.rva + static_cast<uint32_t>(tree.size()), im.sectionAlignment);
  // The shift can be negative when the new tree is smaller.
  const int64_t rvaShift = static_cast<int64_t>(newEnd) - oldEnd;
  // Everything before the resource section is copied unchanged, headers included; the header
  // fields are then patched in the copy.
  std::string out = d.substr(0, rsrc.rawOffset) + tree;
  // Pads the tree with zeros out to the aligned raw size.
  out.resize(rsrc.rawOffset + newRaw, '\0');
  // Tracks the end of the last section's raw data, so bytes after all sections in the file are
  // appended after their moved copies.
  size_t tail = rsrc.rawOffset + rsrc.rawSize;  // what follows the sections in the file stays behind them
  for (size_t i = index + 1; i < im.sections.size(); i++) {
    const Section& s = im.sections[i];
    // Grows the output to where the moved section starts, in case there was a gap between
    // sections.
    out.resize(std::max(out.size(), static_cast<size_t>(s.rawOffset + rawShift)), '\0');
    // The section's raw bytes go to their old offset plus rawShift.
    out.replace(s.rawOffset + rawShift, s.rawSize, d, s.rawOffset, s.rawSize);
    tail = std::max(tail, static_cast<size_t>(s.rawOffset + s.rawSize));
    // Section and directory values are read from the original bytes and written to the copy, so no
    // value is shifted twice.
    Put32(&out, s.header + kSectionRva, static_cast<uint32_t>(s.rva + rvaShift));
    // A section with no raw data keeps its raw offset.
    if (s.rawSize) Put32(&out, s.header + kSectionRawOffset, static_cast<uint32_t>(s.rawOffset + rawShift));
    // Data directories that point into the moved section follow it by rvaShift.
    for (uint32_t k = 0; k < im.directoryCount; k++) {
      const size_t entry = im.directories + kPeDirectorySize * k;
      const uint32_t at = Get32(d, entry);
      // The certificate entry holds a file offset rather than an RVA, so it is never shifted here.
      if (k != kPeDirCertificates && at >= s.rva && at < s.rva + std::max(s.virtualSize, s.rawSize))
        Put32(&out, entry, static_cast<uint32_t>(at + rvaShift));
    }
  }
  // Keeps whatever lay after the sections in the file, such as appended data, after them.
  out.append(d, tail, std::string::npos);
  // The new virtual size is the unaligned tree size, and the raw size is its aligned form.
  Put32(&out, rsrc.header + kSectionVirtualSize, static_cast<uint32_t>(tree.size()));
  // Raw size of the resource section in its table entry, the aligned value used for rawShift.
  Put32(&out, rsrc.header + kSectionRawSize, newRaw);
  // The resource directory's size field sits 4 bytes after its RVA.
  Put32(&out, im.directories + kPeDirectorySize * kPeDirResources + 4, static_cast<uint32_t>(tree.size()));
  // SizeOfInitializedData counts the sections' raw sizes; SizeOfImage the
  // image in memory, to the last section's aligned end.
  Put32(&out, im.optional + kPeInitializedDataSize,
        static_cast<uint32_t>(Get32(d, im.optional + kPeInitializedDataSize) + rawShift));
  // The image size moves by the same amount as the sections behind the resources moved in memory.
  Put32(&out, im.optional + kPeImageSize, static_cast<uint32_t>(Get32(d, im.optional + kPeImageSize) + rvaShift));
  // The module is replaced only after every step has succeeded.
  d.swap(out);
  return true;
}

}  // namespace

// "1", "1.2", "1.2.3" or "1.2.3.4": each number 0 to 65535, as the fixed
// part's 16-bit fields hold it.
static bool IsVersionNumber(const std::string& text) {
  // Counts the dot-separated numbers; the loop's own increment steps past each dot.
  int parts = 0;
  // The loop ends once at passes the end of the text. A trailing dot leaves at equal to the size,
  // so an empty number is found and refused.
  for (size_t at = 0; at <= text.size(); at++, parts++) {
    // End is the next dot, or the end of the text.
    const size_t end = std::min(text.find('.', at), text.size());
    // Each number must be nonempty, all digits and at most five long. Stoul is reached only after
    // those checks, so it always gets a short digit string; "70000" passes the length check but is
    // over 65535.
    if (end == at || end - at > 5 || text.find_first_not_of("0123456789", at) < end ||
        std::stoul(text.substr(at, end - at)) > 65535)
      return false;
    at = end;
  }
  // "1.2.3.4.5" reaches five parts and is refused.
  return parts >= 1 && parts <= 4;
}

// Parses KEY=VALUE pairs separated by commas into out, in the order given. A backslash before a
// comma keeps the comma in the value.
bool ParseVersionInfo(const std::string& text, std::vector<std::pair<std::string, std::string>>* out,
                      std::string* error) {
  // Starts with one empty pair, so empty text yields one pair with no '=' and is refused.
  std::vector<std::string> pairs(1);
  for (size_t i = 0; i < text.size(); i++) {
    // Only the pair "\," is an escape; a backslash before anything else is kept as it is.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ',')
      pairs.back() += text[++i];
    else if (text[i] == ',')
      pairs.emplace_back();
    else
      pairs.back() += text[i];
  }
  // Only the first '=' splits; the value may contain more of them.
  for (const std::string& p : pairs) {
    const size_t eq = p.find('=');
    const std::string key = p.substr(0, eq);
    if (eq == std::string::npos || std::find(kVersionKeys, kVersionKeys + 6, key) == kVersionKeys + 6)
      return Failed(error,
                    "--version-info takes KEY=VALUE pairs, KEY one of ProductName, FileDescription, "
                    "CompanyName, LegalCopyright, ProductVersion, FileVersion; not \"" +
                        p + "\"");
    // A key given twice is refused.
    for (const auto& kv : *out)
      if (kv.first == key) return Failed(error, "--version-info gives " + key + " twice");
    std::u16string check;
    // Values must be valid UTF-8, because VersionResource converts them without checking.
    if (!ToUtf16(p.substr(eq + 1), &check)) return Failed(error, "--version-info: " + key + " is not UTF-8 text");
    // Version keys must be numbers that the fixed part can hold. VersionNumbers depends on this
    // check.
    if ((key == "FileVersion" || key == "ProductVersion") && !IsVersionNumber(p.substr(eq + 1)))
      return Failed(error, "--version-info " + p + ": " + key +
                               " is one to four numbers from 0 to 65535 separated by dots, such as 1.2.3.4");
    // The value is kept as UTF-8; the conversion to UTF-16 happens again when the resource is
    // built.
    out->emplace_back(key, p.substr(eq + 1));
  }
  return true;
}

// Returns the value of the first requestedExecutionLevel attribute found anywhere in the module's
// bytes. It returns empty when there is no such tag or no closing quote.
std::string ExecutionLevel(const std::string& module) {
  static const std::string kTag = "<requestedExecutionLevel level=\"";
  const size_t at = module.find(kTag);
  // A module without the tag yields an empty level rather than an error.
  if (at == std::string::npos) return "";
  const size_t end = module.find('"', at + kTag.size());
  return end == std::string::npos ? "" : module.substr(at + kTag.size(), end - at - kTag.size());
}

// Applies the level and then the resources. The level is edited first so that the leaf copied by
// RewriteResources already holds it.
bool ChangeModule(const ModuleChanges& changes, std::string* module, std::string* error) {
  // The level is replaced in place and keeps the module's length, so no offset in the image
  // changes.
  if (!changes.elevation.empty()) {
    // The level and the spaces behind its closing quote are the room.
    static const std::string kTag = "<requestedExecutionLevel level=\"";
    const size_t at = module->find(kTag);
    if (at == std::string::npos) return Failed(error, "the module's manifest has no execution level to change");
    // Value is where the level's text starts; quote is its closing quote.
    const size_t value = at + kTag.size(), quote = module->find('"', value);
    if (quote == std::string::npos) return Failed(error, "the module's manifest is damaged");
    // Room runs from the level's start over the quote and the spaces after it.
    size_t room = quote + 1;
    while (room < module->size() && (*module)[room] == ' ') room++;
    const std::string text = changes.elevation + "\"";
    // Level="asInvoker" followed by 12 spaces gives 22 bytes of room. "requireAdministrator" plus
    // its quote is 21 bytes, leaving the one space that must remain.
    if (text.size() + 1 > room - value)  // a space must stay before the next attribute
      return Failed(error, "the module's manifest leaves no room for the level " + changes.elevation);
    // The new level and its quote are padded with spaces to fill exactly the old span.
    module->replace(value, room - value, text + std::string(room - value - text.size(), ' '));
  }
  // The resource section is rebuilt only for an icon or version info.
  if (!changes.iconPath.empty() || !changes.versionInfo.empty()) return RewriteResources(changes, module, error);
  return true;
}

// Computes the PE checksum of the whole file behind fd and writes it into the optional header's
// CheckSum field.
bool StoreFileChecksum(int fd, std::string* error) {
  // Up to 4096 bytes are read to locate the headers; a shorter file yields a shorter read.
  std::string head(4096, '\0');
  const ssize_t got = pread(fd, &head[0], head.size(), 0);
  struct stat st;
  // The file size from fstat is also added into the checksum at the end.
  if (got < 0 || fstat(fd, &st) != 0) return Failed(error, strerror(errno));
  head.resize(static_cast<size_t>(got));
  PeHeaders pe;
  if (!ReadPeHeaders(reinterpret_cast<const uint8_t*>(head.data()), static_cast<uint32_t>(head.size()), &pe))
    return Failed(error, "the output does not start with a PE file");
  // File offset of the 4-byte CheckSum field.
  const uint64_t field = pe.optional + kPeCheckSum;
  uint64_t sum = 0;
  std::vector<uint8_t> buffer(1 << 20);
  // Reads the file in 1 MB pieces and adds each 16-bit little-endian word.
  for (uint64_t offset = 0; offset < static_cast<uint64_t>(st.st_size);) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n <= 0) return Failed(error, n < 0 ? strerror(errno) : "the output was cut short");
    // Steps two bytes at a time; an odd last byte counts as a word with a zero high byte.
    for (ssize_t i = 0; i < n; i += 2) {
      const uint64_t at = offset + static_cast<uint64_t>(i);
      uint32_t word = buffer[i] | (i + 1 < n ? buffer[i + 1] << 8 : 0);
      // The CheckSum field's own two words are counted as zero, so an old value does not feed into
      // the new one.
      if (at >= field && at < field + 4) word = 0;
      sum += word;
      // Folds the carry back in after every word, keeping the sum near 16 bits.
      sum = (sum & 0xFFFF) + (sum >> 16);
    }
    offset += static_cast<uint64_t>(n);  // reads of an even size keep the words whole
  }
  uint8_t stored[4];
  // A final fold, truncated to 16 bits, plus the file's length.
  const uint32_t checksum =
      static_cast<uint32_t>(((sum & 0xFFFF) + (sum >> 16)) & 0xFFFF) + static_cast<uint32_t>(st.st_size);
  // The checksum is stored little-endian.
  for (int i = 0; i < 4; i++) stored[i] = static_cast<uint8_t>(checksum >> (8 * i));
  // Only the checksum field is overwritten; the rest of the file stays as it was.
  if (pwrite(fd, stored, 4, static_cast<off_t>(field)) != 4) return Failed(error, strerror(errno));
  return true;
}
