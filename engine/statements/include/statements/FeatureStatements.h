// The feature statements: they define features and change or query the feature model, in
// every engine mode and also in a silent run. Each takes the statement's identifier; its
// parameters come from the run in progress, else from StatementParamLists.
#pragma once
#include <string>

namespace tarvex {

void DefineComponentStatement(const std::string& identifier);
void DeleteComponentStatement(const std::string& identifier);
void GetComponentSpaceStatement(const std::string& identifier);
void GetComponentStateStatement(const std::string& identifier);
void SetComponentStateStatement(const std::string& identifier);
void SetComponentSpaceStatement(const std::string& identifier);
void SetComponentChoiceStatement(const std::string& identifier);
void SetComponentVisibilityStatement(const std::string& identifier);

}  // namespace tarvex
