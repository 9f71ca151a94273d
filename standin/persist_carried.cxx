// Carried records: what an entity keeps of a save record whose class this
// version does not know, so that saving it again writes the record back.
//
// The record is kept in the entity's unknown_text_pointer as one kora_new
// block. The block starts with the carried fields as text (so that
// text() gives them), each token preceded by one space, with every
// reference written as a bare "$"; after the text's NUL, aligned, follows a
// trailer with the references, in token order, and the unknown
// identifiers of the chain. A reference holds the saved index (in the
// pointer form of an index) until the restore resolves it, and the entity
// from then on; it is null for no entity.
//
// References do not keep their entities alive. Every block with references
// is on one list, and an entity that a reference was ever resolved to is
// flagged ENTITY_FLAG_CARRIED_TARGET; destroying such an entity clears the
// references to it on the list, so no block is left pointing at freed
// memory. The entity that holds a block is flagged
// ENTITY_FLAG_CARRIES_RECORD; plain carried text (the u token of a known
// class) is held the same way without the flag.
#include <cassert>
#include <cstddef>
#include <cstring>

#include "standin/persist_internal.hxx"

namespace {

struct carried_trailer {
  carried_trailer* previous;  // the list of blocks with references
  carried_trailer* next;
  int ref_count;
  int prefix_length;
  // Followed by ENTITY* refs[ref_count] and char prefix[prefix_length + 1].
};

carried_trailer* blocks_with_refs = nullptr;

size_t trailer_offset(size_t text_length) {
  const size_t align = alignof(carried_trailer);
  return (text_length + 1 + align - 1) / align * align;
}

size_t block_size(size_t text_length, int ref_count, int prefix_length) {
  return trailer_offset(text_length) + sizeof(carried_trailer) +
         sizeof(ENTITY*) * static_cast<size_t>(ref_count) + static_cast<size_t>(prefix_length) + 1;
}

carried_trailer* trailer_of(const char* block) {
  return reinterpret_cast<carried_trailer*>(const_cast<char*>(block) +
                                            trailer_offset(std::strlen(block)));
}

ENTITY** refs_of(carried_trailer* t) { return reinterpret_cast<ENTITY**>(t + 1); }

char* prefix_of(carried_trailer* t) { return reinterpret_cast<char*>(refs_of(t) + t->ref_count); }

void link(carried_trailer* t) {
  t->previous = nullptr;
  t->next = nullptr;
  if (t->ref_count == 0) return;
  t->next = blocks_with_refs;
  if (blocks_with_refs != nullptr) blocks_with_refs->previous = t;
  blocks_with_refs = t;
}

void unlink(carried_trailer* t) {
  if (t->ref_count == 0) return;
  if (t->previous != nullptr)
    t->previous->next = t->next;
  else
    blocks_with_refs = t->next;
  if (t->next != nullptr) t->next->previous = t->previous;
}

// The block an entity holds, or null.
char* block_of(const ENTITY* e) {
  if ((entity_internals::flags(const_cast<ENTITY*>(e)) & ENTITY_FLAG_CARRIES_RECORD) == 0)
    return nullptr;
  return const_cast<char*>(entity_internals::unknown(e).text());
}

void hold(ENTITY* e, char* block) {
  entity_internals::unknown(e).adopt(block);
  entity_internals::flags(e) |= ENTITY_FLAG_CARRIES_RECORD;
}

}  // namespace

void carried_make(ENTITY* e, const char* prefix, size_t prefix_length, const char* fields,
                  size_t fields_length, const int* refs, int ref_count) {
  size_t size = block_size(fields_length, ref_count, static_cast<int>(prefix_length));
  char* block = static_cast<char*>(kora_new(size));
  if (fields_length > 0) std::memcpy(block, fields, fields_length);
  block[fields_length] = '\0';
  carried_trailer* t = reinterpret_cast<carried_trailer*>(block + trailer_offset(fields_length));
  t->ref_count = ref_count;
  t->prefix_length = static_cast<int>(prefix_length);
  for (int k = 0; k < ref_count; ++k) refs_of(t)[k] = persist_index_pointer(refs[k]);
  std::memcpy(prefix_of(t), prefix, prefix_length);
  prefix_of(t)[prefix_length] = '\0';
  link(t);
  hold(e, block);
}

void carried_copy(ENTITY* to, const ENTITY* from) {
  const char* source = block_of(from);
  assert(source != nullptr);
  assert(entity_internals::unknown(to).text() == nullptr);
  carried_trailer* t = trailer_of(source);
  size_t length = std::strlen(source);
  size_t size = block_size(length, t->ref_count, t->prefix_length);
  char* block = static_cast<char*>(kora_new(size));
  std::memcpy(block, source, size);
  link(trailer_of(block));
  hold(to, block);
}

bool carried_view_of(const ENTITY* e, carried_view& view) {
  const char* block = block_of(e);
  if (block == nullptr) return false;
  carried_trailer* t = trailer_of(block);
  view.prefix = prefix_of(t);
  view.fields = block;
  view.refs = refs_of(t);
  view.ref_count = t->ref_count;
  return true;
}

void carried_resolve(ENTITY* e, ENTITY** restored) {
  const char* block = block_of(e);
  if (block == nullptr) return;
  carried_trailer* t = trailer_of(block);
  for (int k = 0; k < t->ref_count; ++k) {
    ENTITY* target = read_array(restored, refs_of(t)[k]);
    refs_of(t)[k] = target;
    if (target != nullptr) entity_internals::flags(target) |= ENTITY_FLAG_CARRIED_TARGET;
  }
}

void carried_entity_destroyed(ENTITY* e) {
  std::intptr_t& flags = entity_internals::flags(e);
  if ((flags & ENTITY_FLAG_CARRIES_RECORD) != 0) {
    unlink(trailer_of(block_of(e)));
    flags &= ~ENTITY_FLAG_CARRIES_RECORD;
    entity_internals::unknown(e).adopt(nullptr);
  }
  if ((flags & ENTITY_FLAG_CARRIED_TARGET) == 0) return;
  for (carried_trailer* t = blocks_with_refs; t != nullptr; t = t->next) {
    for (int k = 0; k < t->ref_count; ++k) {
      if (refs_of(t)[k] == e) refs_of(t)[k] = nullptr;
    }
  }
}

size_t carried_next_token(const char* fields, size_t at, size_t& start) {
  while (fields[at] == ' ') ++at;
  start = at;
  if (fields[at] == '\0') return at;
  if (fields[at] == 's' || fields[at] == 'u') {
    // A counted text: its bytes may hold spaces.
    size_t colon = at + 1;
    size_t n = 0;
    while (fields[colon] >= '0' && fields[colon] <= '9') n = n * 10 + (fields[colon++] - '0');
    return colon + 1 + n;
  }
  while (fields[at] != ' ' && fields[at] != '\0') ++at;
  return at;
}
