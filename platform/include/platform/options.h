/* The command line of every program of the system: one table of options gives both the parsing
 * and the usage text, so "--help" always tells what the program takes. Plain C, so that the
 * example applications written in C use it as the C++ programs do.
 *
 *   static const OPT_tOption options[] = {
 *       {"--bus", "NAME", "the bus to join (can0)"},
 *       {"--unpaced", NULL, "frames take no bus time"},
 *   };
 *   static const OPT_tUsage usage = {"prog", "[options]", "What it is for.", options, 2,
 *                                    "Environment, files, output and exit codes."};
 *   OPT_tScan scan;
 *   OPT_vStart(&scan, argc - 1, argv + 1);
 *   for (int i; (i = OPT_iNext(&usage, &scan)) != OPT_END;) {
 *       if (i < 0) return OPT_iExitFor(&usage, &scan, i);
 *       ... i is the index of the option, scan.value its value
 *   }
 * OPT_OPERAND (scan.value the argument) is for a program with operands to take first;
 * OPT_HELP and OPT_ERROR (scan.error says why) end the program.
 *
 * Rules: "--name VALUE" and "--name=VALUE"; a value may begin with "-"; "--" ends the options;
 * "-h" and "--help" ask for the usage; "-" followed by a digit is an operand (a negative
 * number), as is every argument that does not begin with "-". Exit codes: 0 after the usage,
 * 2 after a bad command line.
 */
#ifndef PLATFORM_OPTIONS_H
#define PLATFORM_OPTIONS_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One option: its name with the dashes, the name of its value in the usage (NULL: a switch
 * without value) and its help; a "\n" in the help continues on the next usage line. */
typedef struct {
    const char* name;
    const char* value;
    const char* help;
} OPT_tOption;

/* A program's usage: "usage: <program> <synopsis>", the purpose, the options and the details
 * (environment variables, defaults, files, output, exit codes), each ending with a newline or
 * NULL. */
typedef struct {
    const char* program;
    const char* synopsis;
    const char* purpose;
    const OPT_tOption* options;
    int count;
    const char* details;
} OPT_tUsage;

/* The number of options of a table (OPT_tUsage.count). */
#define OPT_COUNT(options) ((int)(sizeof(options) / sizeof((options)[0])))

enum { OPT_END = -1, OPT_OPERAND = -2, OPT_HELP = -3, OPT_ERROR = -4 };
enum { OPT_EXIT_HELP = 0, OPT_EXIT_USAGE = 2 };

typedef struct {
    int argc;
    const char* const* argv;
    int next;
    int operandsOnly;
    const char* arg;   /* the argument last read: the option's name as written, or the operand */
    const char* value; /* the option's value (NULL for a switch), or the operand */
    char error[256];   /* why OPT_ERROR */
} OPT_tScan;

/* argv holds the arguments without the program name. */
void OPT_vStart(OPT_tScan* scan, int argc, const char* const* argv);
/* The next option's index in the table, or OPT_OPERAND, OPT_HELP, OPT_ERROR or OPT_END. */
int OPT_iNext(const OPT_tUsage* usage, OPT_tScan* scan);

/* What a program does with a result other than an option's index: OPT_HELP prints the usage and
 * gives OPT_EXIT_HELP; OPT_ERROR, and OPT_OPERAND for a program that takes none, print the
 * error and give OPT_EXIT_USAGE. */
int OPT_iExitFor(const OPT_tUsage* usage, const OPT_tScan* scan, int result);

/* The whole usage, as "--help" prints it. */
void OPT_vPrintUsage(const OPT_tUsage* usage, FILE* out);
/* "<program>: <why>" and the usage's first lines on standard error; returns OPT_EXIT_USAGE. */
int OPT_iUsageError(const OPT_tUsage* usage, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#ifdef __cplusplus
}

#include <functional>
#include <string>
#include <vector>

namespace plat {

// The scan for a parser that takes its arguments as strings and reports instead of printing
// (tests call it without a process): take(index, value) for each option, false with `error` set
// to stop; "--help" sets help. false with `error` for a bad command line; operands are refused.
inline bool scanOptions(const OPT_tUsage& usage, const std::vector<std::string>& args, bool& help,
                        std::string& error, const std::function<bool(int, const char*)>& take) {
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    OPT_tScan scan;
    OPT_vStart(&scan, int(argv.size()), argv.data());
    for (int i; (i = OPT_iNext(&usage, &scan)) != OPT_END;) {
        if (i == OPT_HELP) {
            help = true;
        } else if (i == OPT_ERROR) {
            error = scan.error;
            return false;
        } else if (i == OPT_OPERAND) {
            error = "unexpected argument '" + std::string(scan.arg) + "'";
            return false;
        } else if (!take(i, scan.value)) {
            return false;
        }
    }
    return true;
}

} // namespace plat
#endif

#endif
