#pragma once
// The run's secrets: values marked where they enter (a password parameter, a wizard password
// edit, a variable named like a password, a value the installer is told to hide), masked by
// their value wherever a text is logged, kept or passed on, whatever name carries them.
#include <string>
#include <vector>

namespace tarvex {

// The text that stands for a secret wherever one is shown.
inline constexpr const char* kSecretMask = "********";

// Whether a variable or property name is one whose value is a secret: PASSWORD, PASSWD or PWD
// in it (any case), or marked with MarkSecretName.
bool IsSecretName(const std::string& name);
// Marks a name as holding a secret from now on; its current and later values are secrets.
void MarkSecretName(const std::string& name);
// Marks a value as a secret (with its line breaks written as they are and as "$NEWLINE$").
// An empty value, a flag (TRUE or FALSE) and the mask itself are nothing to hide.
void MarkSecretValue(const std::string& value);
// Whether the text is a secret or holds one (a secret of three characters or more).
bool HoldsSecretValue(const std::string& text);
// The text with every secret in it replaced by kSecretMask, the longest first, so that a
// secret that holds another (or a blank) is masked whole. A secret shorter than three
// characters is masked only where it is the whole text.
std::string MaskSecretValues(const std::string& text);
// The marked values, longest first.
std::vector<std::string> MarkedSecretValues();
// Forgets every mark (a new run in the same process).
void ForgetSecrets();

}  // namespace tarvex
