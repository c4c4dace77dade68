// Reading the item list of "ProvManager": its Counter and the ProvItem values
// that name each item's section (stored forms: StoredValueCodec.h). The
// instruction queue and the key publication walk the same list.
//
//   Counter      signed: the items written so far; a writer puts its item
//                under number Counter and then stores Counter + 1
//   ProvItem<i>  text: the name of item i's section
#pragma once

#include <string>

#include "module/host/ManageStorage.h"

// Selects "ProvManager" and reads Counter into *counter. False when it is
// absent or holds fewer than four bytes (bytes after the fourth are ignored).
bool ReadItemCounter(IManageStorage* store, LONG* counter);

// Selects "ProvManager" again (an item read before may have left its own
// section current) and reads ProvItem<index> into *section. False when it is
// absent.
bool ReadItemSection(IManageStorage* store, unsigned long index, std::string* section);
