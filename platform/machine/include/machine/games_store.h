// The games registered with the machine's games explorer, in machine.db: the game's
// definition file (compared without regard to case), its installation folder and the scope
// it was registered for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace machine {

struct GameRecord {
  std::string definition_path;  // Windows path of the game definition binary
  std::string install_folder;
  int32_t scope = 0;
};

void PutGame(const GameRecord& game);  // adds or replaces
std::optional<GameRecord> FindGame(const std::string& definition_path);
bool RemoveGame(const std::string& definition_path);  // false when there was none
std::vector<GameRecord> Games();  // in the order they were first registered

}  // namespace machine
