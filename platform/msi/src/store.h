// The installed-products store in machine.db: products, the components each holds, the
// changes each component made (undone at removal), and the machine-wide run lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "win32/types.h"

namespace msi {

struct TProduct {
    std::string code;
    std::string packageCode;
    std::string name;
    std::string version;
    std::string publisher;
    int32_t state = 5;  // 5 installed, 1 advertised
    bool perMachine = true;
    std::string features;  // ";"-separated
    std::string sourceFolder;
};

struct TChange {
    std::string component;  // ComponentId
    std::string kind;       // "file", "folder", "value", "key", "shortcut"
    std::string a, b, c;    // file/folder: Windows path; value: root|view, key, name; key: root|view, key
};

std::optional<TProduct> FindProduct(const std::string& code);
void PutProduct(const TProduct& product);
void DeleteProduct(const std::string& code);  // with its components and changes

std::vector<std::string> ProductComponents(const std::string& code);
void SetProductComponents(const std::string& code, const std::vector<std::string>& componentIds);
// How many products other than `code` hold the component.
int32_t OtherComponentUsers(const std::string& componentId, const std::string& code);

std::vector<TChange> ProductChanges(const std::string& code);
void AddProductChanges(const std::string& code, const std::vector<TChange>& changes);
void DropComponentChanges(const std::string& code, const std::string& componentId);
// Whether a product's recorded changes, or a run's notes of a file it made where none stood,
// name the file (the case ignored). A note of a file whose original was kept ("kept" in b)
// does not count: the kept original says whose file stands there. A run's note counts only
// when the file standing there has the content the note names (`standing`, a FileMark): a
// failed run whose notes stayed (its store full) never makes a file the user saved there
// later the product's.
bool IsRecordedFile(const std::string& path, const std::string& standing);
// The name the user's own file at `path` is kept under while a product's file stands in its
// place, as a product's change or a run's note records it ("kept" in b, the name in c; empty
// for a record that names none); nothing when none is recorded.
std::optional<std::string> KeptOriginalOf(const std::string& path);
// A change a run is about to make, noted before it makes it (so that a run killed part-way
// leaves a record of what it did); the note's id. The commit makes a product's notes its
// changes; a failed run drops its own.
int64_t AddPendingChange(const std::string& code, const TChange& change);
void DropPendingChanges(const std::vector<int64_t>& ids);
// A run's commit in one transaction: the product, the components it adds to those it holds,
// and the changes it made. Throws (and changes nothing) when the store cannot take it.
// The notes other runs left (killed ones) become the product's only where `takeOver` says so;
// the others are dropped with the rest of the notes.
void CommitProduct(const TProduct& product, const std::vector<std::string>& addedComponents,
                   const std::vector<TChange>& changes,
                   const std::function<bool(const TChange&)>& takeOver = nullptr);

// The output convention of the text-returning calls: the length without the terminator in
// *size, ERROR_MORE_DATA with a cut, terminated text when the buffer is too small.
UINT CopyTextOut(const std::string& text, LPSTR buffer, DWORD* size);

// Writes the store's log back into the database (a failed run's undo, on a full disk, then
// finds the room the log took). Throws when it cannot.
void SettleStore();

// The machine-wide lock of installer runs: false when another live process holds it.
bool TakeRunLock();
void ReleaseRunLock();

}  // namespace msi
