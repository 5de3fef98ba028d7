/*
 * Scans a command line one option at a time against a table and prints the usage text made from
 * that same table. A caller starts a scan with OPT_vStart and calls OPT_iNext until it returns
 * OPT_END; the position, current argument, value and error text live in the scan. A result that
 * ends the run, such as help, a stray operand or an error, goes to OPT_iExitFor, which prints what
 * fits and returns the exit code. Help goes to stdout, errors to stderr.
 */
#include "platform/options.h"

#include <stdarg.h>
#include <string.h>

/* Where the help texts start in the usage; longer option forms push their help to the next
 * line. */
#define OPT_HELP_COLUMN 28

void OPT_vStart(OPT_tScan* scan, int argc, const char* const* argv) {
    memset(scan, 0, sizeof *scan);
    scan->argc = argc;
    scan->argv = argv;
}

/* value may be NULL and is then passed as "". A format that uses only the name ignores it, as C
   allows surplus arguments. Long messages are cut to the size of scan->error. */
static int fail(OPT_tScan* scan, const char* format, const char* name, const char* value) {
    snprintf(scan->error, sizeof scan->error, format, name, value ? value : "");
    return OPT_ERROR;
}

/* A lone "-" and words such as "-5" count as operands, so negative numbers can be given; no option
   name can therefore start with a digit after the dash. */
static int isOption(const char* a) {
    return a[0] == '-' && a[1] != '\0' && !(a[1] >= '0' && a[1] <= '9');
}

/* Returns the index of the matched option in usage->options, or one of the OPT_ codes. The strings
   in arg and value point into argv, and the next call resets both. */
int OPT_iNext(const OPT_tUsage* usage, OPT_tScan* scan) {
    scan->arg = scan->value = NULL;
    scan->error[0] = '\0';
    if (scan->next >= scan->argc) return OPT_END;
    const char* a = scan->argv[scan->next++];
    scan->arg = a;
    if (!scan->operandsOnly && strcmp(a, "--") == 0) {
        scan->operandsOnly = 1;
        /* The "--" itself is not reported. The call nests only once, as operandsOnly is now set
           and a second "--" is an operand. */
        return OPT_iNext(usage, scan);
    }
    if (scan->operandsOnly || !isOption(a)) {
        scan->value = a;
        return OPT_OPERAND;
    }
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) return OPT_HELP;
    const char* eq = strchr(a, '=');
    /* Only words starting with "--" are split at '=': "--port=80" has a name length of 6 and the
       value "80", while "-p=80" is compared as a whole. */
    const size_t nameLen = eq && a[1] == '-' ? (size_t)(eq - a) : strlen(a);
    for (int i = 0; i < usage->count; ++i) {
        const OPT_tOption* o = &usage->options[i];
        /* Comparing the lengths first means that "--po" does not match "--port"; abbreviations are
           not accepted. */
        if (strlen(o->name) != nameLen || strncmp(o->name, a, nameLen) != 0) continue;
        if (!o->value) {
            if (nameLen != strlen(a)) return fail(scan, "%s takes no value", o->name, NULL);
            return i;
        }
        /* A length difference means an '=' was found. "--port=" thus gives an empty value and does
           not use up the next word. */
        if (nameLen != strlen(a)) {
            scan->value = a + nameLen + 1;
        } else if (scan->next < scan->argc) {
            /* The next word is taken whatever it looks like, even if it starts with a dash. */
            scan->value = scan->argv[scan->next++];
        } else {
            return fail(scan, "%s needs a value (%s)", o->name, o->value);
        }
        return i;
    }
    return fail(scan, "unknown option '%s'", a, NULL);
}

/* Writes text, each of its lines after the first indented to the help column. */
static void putIndented(const char* text, FILE* out) {
    for (const char* p = text; *p; ++p) {
        fputc(*p, out);
        /* Nothing is padded after a final newline, which would leave a line of blanks. */
        if (*p == '\n' && p[1]) fprintf(out, "%*s", OPT_HELP_COLUMN, "");
    }
}

static void putOption(const char* name, const char* value, const char* help, FILE* out) {
    int width = fprintf(out, "  %s", name);
    if (value) width += fprintf(out, " %s", value);
    /* At least one blank must separate the name from its help. "  -h, --help" is 12 wide and gets
       16 blanks; a width of 28 or more moves the help to the next line. */
    if (width + 1 > OPT_HELP_COLUMN) {
        fprintf(out, "\n%*s", OPT_HELP_COLUMN, "");
    } else {
        fprintf(out, "%*s", OPT_HELP_COLUMN - width, "");
    }
    putIndented(help ? help : "", out);
    fputc('\n', out);
}

static void putUsageLine(const OPT_tUsage* usage, FILE* out) {
    const int synopsis = usage->synopsis && *usage->synopsis;
    fprintf(out, "usage: %s%s%s\n", usage->program, synopsis ? " " : "",
            synopsis ? usage->synopsis : "");
}

static void putText(const char* text, FILE* out) {
    if (!text || !*text) return;
    fputs(text, out);
    if (text[strlen(text) - 1] != '\n') fputc('\n', out);
}

void OPT_vPrintUsage(const OPT_tUsage* usage, FILE* out) {
    putUsageLine(usage, out);
    putText(usage->purpose, out);
    fputs("options:\n", out);
    for (int i = 0; i < usage->count; ++i)
        putOption(usage->options[i].name, usage->options[i].value, usage->options[i].help, out);
    putOption("-h, --help", NULL, "this text", out);
    putText(usage->details, out);
}

/* Must be called with the scan as OPT_iNext left it, since arg and error are read from there. */
int OPT_iExitFor(const OPT_tUsage* usage, const OPT_tScan* scan, int result) {
    if (result == OPT_HELP) {
        OPT_vPrintUsage(usage, stdout);
        return OPT_EXIT_HELP;
    }
    if (result == OPT_OPERAND) return OPT_iUsageError(usage, "unexpected argument '%s'", scan->arg);
    /* The error text goes in as an argument, not as the format, because it may contain a '%' typed
       by the user. */
    return OPT_iUsageError(usage, "%s", scan->error);
}

int OPT_iUsageError(const OPT_tUsage* usage, const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", usage->program);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    putUsageLine(usage, stderr);
    fprintf(stderr, "'%s --help' lists the options.\n", usage->program);
    return OPT_EXIT_USAGE;
}
