/*
 * Checks the numbering of the error table through find_error_table_row, which hands back a row
 * even for a number the table lacks. The first test pins single rows, irregular ones among them,
 * and numbers without a row. The second walks seven blocks of codes from their base numbers and
 * gathers the symbols in a set, whose final size reveals a name used twice.
 */
#include "faultry/qx_errors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ErrorTable, KnownRowsGapsAndExceptions)
{
    // Codes of a block's own mostly carry a message 12 below their number, as 5418 gives 5406, but
    // 6217 gives 6269, so the message cannot be computed from the number.
    const struct {
        int32_t number;
        const char* symbol;
        int32_t message;
    } cases[] = {
        {0, "ERROR_CLASS_ERR_UNINITIALIZED_ERROR_VARIABLE", 13},
        {1, "ERROR_CLASS_ERR_CANNOT_LOAD_LIBRARY", 10},
        {411, "FILE_CLASS_ERR_UNEXPECTED", 12},
        {416, "FILE_CLASS_ERR_END_OF_FILE", 404},
        {811, "SAFEARRAY_CLASS_ERR_UNEXPECTED", 12},
        {5418, "PAGRIN_ERR_PDFLIB_FATAL_ERROR", 5406},
        {5608, "RASTORA_ERR_COM_CALL_FAILED", 9},
        {6216, "OCRANE_ERR_CANNOT_LOAD_READIRIS", 6204},
        {6217, "OCRANE_ERR_USER_CANCEL", 6269},
        {7812, "PROBIX_ERR_CANNOT_READ_IMAGE_INFORMATION", 7800},
        {8614, "UTILON_ERR_USER_CANCEL", 8602},
        // unknown numbers meet the terminator row
        {-1, "*** INVALID ERROR NUMBER ***", 14},
        {2, "*** INVALID ERROR NUMBER ***", 14},
        {417, "*** INVALID ERROR NUMBER ***", 14},
        {812, "*** INVALID ERROR NUMBER ***", 14},
        {6218, "*** INVALID ERROR NUMBER ***", 14},
        {1000, "*** INVALID ERROR NUMBER ***", 14},
    };
    for (const auto& c : cases) {
        const error_table_row& row = find_error_table_row(c.number);
        EXPECT_STREQ(row.symbol, c.symbol) << c.number;
        EXPECT_EQ(row.message_id, c.message) << c.number;
    }
}

TEST(ErrorTable, EveryBlockHasItsCommonCodesAndNoBaseTen)
{
    const struct {
        int32_t base;
        const char* prefix;
        int own_codes;
    } blocks[] = {{400, "FILE_CLASS", 5}, {800, "SAFEARRAY_CLASS", 0}, {5400, "PAGRIN", 7},
                  {5600, "RASTORA", 5},   {6200, "OCRANE", 6},         {7800, "PROBIX", 1},
                  {8600, "UTILON", 3}};
    const char* endings[12] = {"INTERNAL",        "FUNCTION_CALL_SEQUENCE", "INVALID_PARAM",
                               "FILE_OPEN_READ",  "FILE_OPEN_WRITE",        "FILE_READ",
                               "FILE_WRITE",      "OUT_OF_MEMORY",          "COM_CALL_FAILED",
                               "CANNOT_LOAD_LIBRARY", nullptr,              "UNEXPECTED"};
    std::set<std::string> symbols = {find_error_table_row(0).symbol, find_error_table_row(1).symbol};
    for (const auto& b : blocks) {
        for (int k = 0; k < 12; ++k) {
            const error_table_row& row = find_error_table_row(b.base + k);
            if (!endings[k]) {
                EXPECT_EQ(row.number, -1) << b.base + k; // the gap at base + 10
                continue;
            }
            EXPECT_EQ(std::string(row.symbol), std::string(b.prefix) + "_ERR_" + endings[k]);
            // Blocks share the messages of their common codes: UNEXPECTED, at k = 11, gives
            // message 12 for 411 and 811 alike.
            EXPECT_EQ(row.message_id, k + 1);
            symbols.insert(row.symbol);
        }
        for (int k = 0; k < b.own_codes; ++k) {
            const error_table_row& row = find_error_table_row(b.base + 12 + k);
            EXPECT_EQ(row.number, b.base + 12 + k);
            symbols.insert(row.symbol);
        }
        // The number after the last own code must miss, so a code added without raising own_codes
        // fails here: FILE_CLASS ends at 416, hence 417.
        EXPECT_EQ(find_error_table_row(b.base + 12 + b.own_codes).number, -1);
    }
    // 2 codes outside the blocks, 7 x 11 common ones and 27 own ones make 106; a repeated symbol
    // would shrink the set.
    EXPECT_EQ(symbols.size(), 106u);
}

} // namespace
