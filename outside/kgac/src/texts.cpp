/*
 * Defines the texts written out beside the program; the header's extern declarations give these
 * constants external linkage.
 */
#include "kgac/resources.h"

namespace kgac {

const char kConfig2[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<configuration>\r\n"
    "  <startup>\r\n"
    "    <supportedRuntime version=\"v2.0.50727\"/>\r\n"
    "  </startup>\r\n"
    "</configuration>\r\n";
const char kConfig4[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<configuration>\r\n"
    "  <startup useLegacyV2RuntimeActivationPolicy=\"true\">\r\n"
    "    <supportedRuntime version=\"v4.0.30319\"/>\r\n"
    "  </startup>\r\n"
    "</configuration>\r\n";
// Each CRLF-ended line is a number, a tab and its text.
const char kMessages[] =
    "1\tusage: kgac /u <assembly name>\r\n"
    "2\tAssembly removed: %s\r\n"
    "3\tAssembly not removed: %s\r\n";
// Less one, since sizeof also counts the literal's terminating NUL.
const size_t kConfig2Size = sizeof kConfig2 - 1;
const size_t kConfig4Size = sizeof kConfig4 - 1;
const size_t kMessagesSize = sizeof kMessages - 1;

}  // namespace kgac
