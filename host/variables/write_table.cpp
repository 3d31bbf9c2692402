/*
 * Writes the host variables' table as text (variables.h, table_text) to the file named, for the
 * scripts that need it: the build runs it into build/<preset>/generated/host_variables.txt.
 */
#include "variables.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_variable_table FILE\n");
        return 2;
    }
    const std::string text = panel::table_text();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
