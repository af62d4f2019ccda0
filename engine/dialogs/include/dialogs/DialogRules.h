// Dialog rule files: "when a property of one control has a value, set a property of another".
//
// A rule line: four lead-in characters, COMPONENT.PROPERTY, " = " or " <> ", a value,
// ")  THEN  ", COMPONENT.PROPERTY, " := ", a value, ";". The operator is whichever of " = "
// and " <> " comes first after the condition property's "."; a missing separator leaves its
// field empty and the next one starts a separator's length further on.
#pragma once
#include <string>

namespace vcl {
class TForm;
}

namespace tarvex {

struct TRuleLine {
    bool notEqual = false;
    std::string conditionComponent, conditionProperty, conditionValue;
    std::string targetComponent, targetProperty, targetValue;
};

TRuleLine ParseRuleLine(const std::string& line);

// A value "NAME.PROP" naming a component and one of its published properties becomes that
// property's current text; any other value stays.
void ExpandRuleValue(vcl::TForm& form, std::string& value);
// The property's text; empty when the component or the property does not exist.
std::string GetComponentProperty(vcl::TForm& form, const std::string& component, const std::string& property);
// Writes the text when it differs; nothing when the component or property does not exist.
// A text the property cannot take raises vcl::EConvertError.
void SetComponentProperty(vcl::TForm& form, const std::string& component, const std::string& property,
                          const std::string& text);

// Runs the rule lines (comma text) in order. Rules fire handlers that run the rules again;
// that nesting is bounded to kMaxRuleNesting levels and kMaxRuleSteps rule lines per outermost
// run, and where it stops is logged.
void ApplyDialogRules(vcl::TForm& form, const std::string& ruleLinesCommaText);
inline constexpr int kMaxRuleNesting = 4;
inline constexpr int kMaxRuleSteps = 2000;

}  // namespace tarvex
