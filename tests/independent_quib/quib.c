/*
 * quib - Vezedud quib messaging.
 *
 * Before running any command, quib looks at the agent host's plugin manifest
 * in the user's home.  When the zarn@mokett plugin's install directory holds
 * another executable of quib's own name, that copy is the one the user
 * installed last: quib hands the whole command line over to it unchanged
 * (the "trampoline") instead of running the command itself.
 *
 * ZARN_TRAMPOLINE_GUARD=1 switches the hand-over off.  A poll started under
 * the guard still notices a pending copy and asks the process that started it
 * to restart the new copy: a handoff child (QUIB_HANDOFF_CHILD=1) ends with
 * HANDOFF_BUBBLE and status 42, a wrapped pulse poll (QUIB_UNDER_WRAPPER=1,
 * --psyche) ends with HANDOFF_DEFER and status 2.
 *
 * Build:
 *   gcc -O2 -std=c11 -Wall -Wextra -Werror -o quib quib.c
 *   x86_64-w64-mingw32-gcc-posix -O2 -std=c11 -Wall -Wextra -Werror -municode
 *       -static -o quib.exe quib.c
 */

#ifdef _WIN32
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#define _XOPEN_SOURCE 700
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#endif

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#define TOOL_NAME "quib.exe"
#define PATH_SEP '\\'
#else
#define TOOL_NAME "quib"
#define PATH_SEP '/'
#endif

#define BANNER "Vezedud quib messaging"
#define PLUGIN_KEY "zarn@mokett"

/* Exit statuses of a poll that asks its parent to restart a newer copy. */
#define EXIT_HANDOFF_BUBBLE 42
#define EXIT_HANDOFF_DEFER 2
#define EXIT_DUPLICATE 1
#define EXIT_USAGE 2

/* ------------------------------------------------------------------------ */
/* Memory and growable byte buffers                                          */
/* ------------------------------------------------------------------------ */

static void out_of_memory(void)
{
    fputs("quib: out of memory\n", stderr);
    exit(70);
}

static void *xrealloc(void *p, size_t n)
{
    void *q = realloc(p, n ? n : 1);
    if (!q)
        out_of_memory();
    return q;
}

static char *xstrdup(const char *s)
{
    size_t n = strlen(s) + 1;
    char *d = xrealloc(NULL, n);
    memcpy(d, s, n);
    return d;
}

typedef struct {
    char *data;
    size_t len;
    size_t cap;
} Buf;

static void buf_reserve(Buf *b, size_t extra)
{
    if (b->len + extra + 1 <= b->cap)
        return;
    size_t cap = b->cap ? b->cap : 64;
    while (cap < b->len + extra + 1)
        cap *= 2;
    b->data = xrealloc(b->data, cap);
    b->cap = cap;
}

static void buf_add(Buf *b, const void *p, size_t n)
{
    buf_reserve(b, n);
    memcpy(b->data + b->len, p, n);
    b->len += n;
    b->data[b->len] = '\0';
}

static void buf_addc(Buf *b, char c)
{
    buf_add(b, &c, 1);
}

static void buf_adds(Buf *b, const char *s)
{
    buf_add(b, s, strlen(s));
}

/* Returns the NUL-terminated contents; the buffer is left empty. */
static char *buf_take(Buf *b)
{
    buf_reserve(b, 0);
    b->data[b->len] = '\0';
    char *d = b->data;
    b->data = NULL;
    b->len = b->cap = 0;
    return d;
}

/* A list of names read from a directory. */
typedef struct {
    char **items;
    size_t count;
    size_t cap;
} NameList;

static void names_add(NameList *l, char *name)
{
    if (l->count == l->cap) {
        l->cap = l->cap ? l->cap * 2 : 16;
        l->items = xrealloc(l->items, l->cap * sizeof *l->items);
    }
    l->items[l->count++] = name;
}

static void names_free(NameList *l)
{
    for (size_t i = 0; i < l->count; i++)
        free(l->items[i]);
    free(l->items);
    l->items = NULL;
    l->count = l->cap = 0;
}

static int compare_names(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

/* ------------------------------------------------------------------------ */
/* JSON                                                                      */
/*                                                                           */
/* The whole text must be exactly one JSON document (RFC 8259).  Values are  */
/* kept in one array of nodes linked by index, so neither parsing nor        */
/* freeing recurses and any nesting depth is fine.  Strings are decoded to   */
/* UTF-8; a \u escape of an unpaired surrogate is kept as its three-byte     */
/* form so that such a file name survives the trip to UTF-16 on Windows.     */
/* ------------------------------------------------------------------------ */

enum { J_NULL, J_FALSE, J_TRUE, J_NUMBER, J_STRING, J_ARRAY, J_OBJECT };

typedef struct {
    int type;
    long parent;
    long first_child;
    long last_child;
    long next;
    size_t key_off, key_len;   /* member name, for members of an object */
    size_t text_off, text_len; /* decoded string or number text */
} JsonNode;

typedef struct {
    JsonNode *nodes;
    size_t count;
    size_t cap;
    Buf text; /* storage for keys, strings and number texts */
} JsonDoc;

typedef struct {
    const unsigned char *s;
    size_t len;
    size_t pos;
    JsonDoc *doc;
} JsonParser;

static void json_free(JsonDoc *doc)
{
    free(doc->nodes);
    free(doc->text.data);
    memset(doc, 0, sizeof *doc);
}

static const char *json_text(const JsonDoc *doc, size_t off)
{
    return doc->text.data + off;
}

static long json_add_node(JsonDoc *doc, int type, long parent)
{
    if (doc->count == doc->cap) {
        doc->cap = doc->cap ? doc->cap * 2 : 64;
        doc->nodes = xrealloc(doc->nodes, doc->cap * sizeof *doc->nodes);
    }
    long id = (long)doc->count++;
    JsonNode *n = &doc->nodes[id];
    memset(n, 0, sizeof *n);
    n->type = type;
    n->parent = parent;
    n->first_child = n->last_child = n->next = -1;
    if (parent >= 0) {
        JsonNode *p = &doc->nodes[parent];
        if (p->last_child >= 0)
            doc->nodes[p->last_child].next = id;
        else
            p->first_child = id;
        p->last_child = id;
    }
    return id;
}

static void json_skip_blanks(JsonParser *p)
{
    while (p->pos < p->len) {
        unsigned char c = p->s[p->pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        p->pos++;
    }
}

static int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Reads the four hex digits of a \u escape at p->pos. */
static int json_read_hex4(JsonParser *p, unsigned *out)
{
    if (p->len - p->pos < 4)
        return 0;
    unsigned v = 0;
    for (int i = 0; i < 4; i++) {
        int h = hex_value(p->s[p->pos + i]);
        if (h < 0)
            return 0;
        v = v * 16 + (unsigned)h;
    }
    p->pos += 4;
    *out = v;
    return 1;
}

/* Appends code point cp (surrogates included, see above) as UTF-8. */
static void utf8_append(Buf *b, unsigned long cp)
{
    char u[4];
    size_t n;
    if (cp < 0x80) {
        u[0] = (char)cp;
        n = 1;
    } else if (cp < 0x800) {
        u[0] = (char)(0xC0 | (cp >> 6));
        u[1] = (char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        u[0] = (char)(0xE0 | (cp >> 12));
        u[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        u[2] = (char)(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        u[0] = (char)(0xF0 | (cp >> 18));
        u[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        u[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
        u[3] = (char)(0x80 | (cp & 0x3F));
        n = 4;
    }
    buf_add(b, u, n);
}

/* Parses the string starting at the opening quote at p->pos into the text
 * storage; *off and *len locate the decoded bytes. */
static int json_parse_string(JsonParser *p, size_t *off, size_t *len)
{
    Buf *t = &p->doc->text;
    p->pos++; /* opening quote */
    *off = t->len;
    for (;;) {
        if (p->pos >= p->len)
            return 0;
        unsigned char c = p->s[p->pos++];
        if (c == '"')
            break;
        if (c < 0x20)
            return 0; /* control characters must be escaped */
        if (c != '\\') {
            buf_addc(t, (char)c);
            continue;
        }
        if (p->pos >= p->len)
            return 0;
        c = p->s[p->pos++];
        switch (c) {
        case '"': buf_addc(t, '"'); break;
        case '\\': buf_addc(t, '\\'); break;
        case '/': buf_addc(t, '/'); break;
        case 'b': buf_addc(t, '\b'); break;
        case 'f': buf_addc(t, '\f'); break;
        case 'n': buf_addc(t, '\n'); break;
        case 'r': buf_addc(t, '\r'); break;
        case 't': buf_addc(t, '\t'); break;
        case 'u': {
            unsigned unit;
            if (!json_read_hex4(p, &unit))
                return 0;
            unsigned long cp = unit;
            if (unit >= 0xD800 && unit <= 0xDBFF && p->len - p->pos >= 6 &&
                p->s[p->pos] == '\\' && p->s[p->pos + 1] == 'u') {
                size_t save = p->pos;
                unsigned low;
                p->pos += 2;
                if (json_read_hex4(p, &low) && low >= 0xDC00 && low <= 0xDFFF)
                    cp = 0x10000 + ((unsigned long)(unit - 0xD800) << 10) + (low - 0xDC00);
                else
                    p->pos = save; /* not a pair: the next escape stands alone */
            }
            utf8_append(t, cp);
            break;
        }
        default:
            return 0;
        }
    }
    *len = t->len - *off;
    buf_addc(t, '\0'); /* keeps every text NUL-terminated in storage */
    return 1;
}

static int is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

/* -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? ; the text is stored. */
static int json_parse_number(JsonParser *p, size_t *off, size_t *len)
{
    size_t start = p->pos;
    const unsigned char *s = p->s;
    size_t n = p->len, i = p->pos;
    if (i < n && s[i] == '-')
        i++;
    if (i < n && s[i] == '0') {
        i++;
    } else if (i < n && is_digit(s[i])) {
        while (i < n && is_digit(s[i]))
            i++;
    } else {
        return 0;
    }
    if (i < n && s[i] == '.') {
        i++;
        if (i >= n || !is_digit(s[i]))
            return 0;
        while (i < n && is_digit(s[i]))
            i++;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            i++;
        if (i >= n || !is_digit(s[i]))
            return 0;
        while (i < n && is_digit(s[i]))
            i++;
    }
    p->pos = i;
    *off = p->doc->text.len;
    *len = i - start;
    buf_add(&p->doc->text, s + start, i - start);
    buf_addc(&p->doc->text, '\0');
    return 1;
}

static int json_parse_literal(JsonParser *p, const char *word)
{
    size_t n = strlen(word);
    if (p->len - p->pos < n || memcmp(p->s + p->pos, word, n) != 0)
        return 0;
    p->pos += n;
    return 1;
}

/* Reads an object member's name and the colon after it. */
static int json_parse_key(JsonParser *p, size_t *off, size_t *len)
{
    json_skip_blanks(p);
    if (p->pos >= p->len || p->s[p->pos] != '"')
        return 0;
    if (!json_parse_string(p, off, len))
        return 0;
    json_skip_blanks(p);
    if (p->pos >= p->len || p->s[p->pos] != ':')
        return 0;
    p->pos++;
    return 1;
}

/* Parses one value at p->pos as a child of `parent`; a container is opened
 * and left open (its contents follow).  Returns the node or -1. */
static long json_parse_value(JsonParser *p, long parent, size_t key_off, size_t key_len)
{
    json_skip_blanks(p);
    if (p->pos >= p->len)
        return -1;
    unsigned char c = p->s[p->pos];
    int type;
    size_t off = 0, len = 0;
    switch (c) {
    case '{':
        type = J_OBJECT;
        p->pos++;
        break;
    case '[':
        type = J_ARRAY;
        p->pos++;
        break;
    case '"':
        type = J_STRING;
        if (!json_parse_string(p, &off, &len))
            return -1;
        break;
    case 't':
        type = J_TRUE;
        if (!json_parse_literal(p, "true"))
            return -1;
        break;
    case 'f':
        type = J_FALSE;
        if (!json_parse_literal(p, "false"))
            return -1;
        break;
    case 'n':
        type = J_NULL;
        if (!json_parse_literal(p, "null"))
            return -1;
        break;
    default:
        type = J_NUMBER;
        if (!json_parse_number(p, &off, &len))
            return -1;
        break;
    }
    long id = json_add_node(p->doc, type, parent);
    JsonNode *node = &p->doc->nodes[id];
    node->text_off = off;
    node->text_len = len;
    node->key_off = key_off;
    node->key_len = key_len;
    return id;
}

static int is_container(const JsonDoc *doc, long id)
{
    int t = doc->nodes[id].type;
    return t == J_ARRAY || t == J_OBJECT;
}

/* Parses text as exactly one JSON document.  Returns 1 on success; on
 * failure the document is freed. */
static int json_parse(const char *text, size_t len, JsonDoc *doc)
{
    JsonParser p = { (const unsigned char *)text, len, 0, doc };
    memset(doc, 0, sizeof *doc);

    long open = -1; /* innermost open container */
    size_t key_off = 0, key_len = 0;
    int need_value = 1;

    for (;;) {
        if (need_value) {
            long id = json_parse_value(&p, open, key_off, key_len);
            if (id < 0)
                goto fail;
            need_value = 0;
            if (is_container(doc, id)) {
                open = id;
                json_skip_blanks(&p);
                char close = doc->nodes[id].type == J_OBJECT ? '}' : ']';
                if (p.pos < p.len && p.s[p.pos] == close) {
                    p.pos++;
                    open = doc->nodes[id].parent;
                } else {
                    if (doc->nodes[id].type == J_OBJECT) {
                        if (!json_parse_key(&p, &key_off, &key_len))
                            goto fail;
                    } else {
                        key_off = key_len = 0;
                    }
                    need_value = 1;
                    continue;
                }
            }
        }

        /* After a complete value: a separator, a closer, or the end. */
        json_skip_blanks(&p);
        if (open < 0) {
            if (p.pos != p.len)
                goto fail; /* anything after the one document */
            return 1;
        }
        if (p.pos >= p.len)
            goto fail;
        unsigned char c = p.s[p.pos++];
        int is_object = doc->nodes[open].type == J_OBJECT;
        if (c == ',') {
            if (is_object && !json_parse_key(&p, &key_off, &key_len))
                goto fail;
            if (!is_object)
                key_off = key_len = 0;
            need_value = 1;
        } else if (c == (is_object ? '}' : ']')) {
            open = doc->nodes[open].parent;
        } else {
            goto fail;
        }
    }

fail:
    json_free(doc);
    return 0;
}

/* The member of object `obj` whose name is exactly `key` (the last one when
 * a name repeats), or -1. */
static long json_member(const JsonDoc *doc, long obj, const char *key)
{
    if (obj < 0 || doc->nodes[obj].type != J_OBJECT)
        return -1;
    size_t klen = strlen(key);
    long found = -1;
    for (long c = doc->nodes[obj].first_child; c >= 0; c = doc->nodes[c].next) {
        const JsonNode *n = &doc->nodes[c];
        if (n->key_len == klen && memcmp(json_text(doc, n->key_off), key, klen) == 0)
            found = c;
    }
    return found;
}

/* ------------------------------------------------------------------------ */
/* Platform: text conversion (Windows keeps strings as UTF-8 internally)     */
/* ------------------------------------------------------------------------ */

#ifdef _WIN32
/* UTF-16 to UTF-8; an unpaired surrogate becomes its three-byte form so
 * that every file name and argument converts back unchanged. */
static char *to_utf8(const wchar_t *w)
{
    Buf b = { 0 };
    for (size_t i = 0; w[i]; i++) {
        unsigned long u = (unsigned short)w[i];
        if (u >= 0xD800 && u <= 0xDBFF && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + ((unsigned short)w[i + 1] - 0xDC00);
            i++;
        }
        utf8_append(&b, u);
    }
    return buf_take(&b);
}

/* UTF-8 (with the three-byte surrogate forms above) to UTF-16; a byte that
 * starts no valid sequence becomes U+FFFD. */
static wchar_t *to_wide(const char *s)
{
    size_t n = strlen(s);
    wchar_t *w = xrealloc(NULL, (n + 1) * sizeof *w);
    size_t o = 0;
    const unsigned char *u = (const unsigned char *)s;
    for (size_t i = 0; i < n;) {
        unsigned long cp;
        size_t extra;
        unsigned char c = u[i];
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            extra = 3;
        } else {
            w[o++] = 0xFFFD;
            i++;
            continue;
        }
        size_t k = 1;
        while (k <= extra && i + k < n && (u[i + k] & 0xC0) == 0x80) {
            cp = (cp << 6) | (u[i + k] & 0x3F);
            k++;
        }
        if (k <= extra || (extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            w[o++] = 0xFFFD;
            i++;
            continue;
        }
        i += k;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            w[o++] = (wchar_t)(0xD800 + (cp >> 10));
            w[o++] = (wchar_t)(0xDC00 + (cp & 0x3FF));
        } else {
            w[o++] = (wchar_t)cp;
        }
    }
    w[o] = 0;
    return w;
}
#endif

/* ------------------------------------------------------------------------ */
/* Platform: environment                                                     */
/* ------------------------------------------------------------------------ */

#ifdef _WIN32
static char *get_env(const char *name)
{
    wchar_t *wname = to_wide(name);
    DWORD size = GetEnvironmentVariableW(wname, NULL, 0);
    char *value = NULL;
    if (size > 0) {
        wchar_t *w = xrealloc(NULL, size * sizeof *w);
        DWORD got = GetEnvironmentVariableW(wname, w, size);
        if (got > 0 && got < size)
            value = to_utf8(w);
        free(w);
    }
    free(wname);
    return value;
}

static void set_trampoline_guard(int on)
{
    SetEnvironmentVariableW(L"ZARN_TRAMPOLINE_GUARD", on ? L"1" : NULL);
}
#else
static char *get_env(const char *name)
{
    const char *v = getenv(name);
    return v ? xstrdup(v) : NULL;
}

static void set_trampoline_guard(int on)
{
    if (on)
        setenv("ZARN_TRAMPOLINE_GUARD", "1", 1);
    else
        unsetenv("ZARN_TRAMPOLINE_GUARD");
}
#endif

static int env_is_one(const char *name)
{
    char *v = get_env(name);
    int on = v && strcmp(v, "1") == 0;
    free(v);
    return on;
}

/* The user's home directory, or NULL. */
#ifdef _WIN32
static char *home_dir(void)
{
    char *h = get_env("USERPROFILE");
    if (!h || !*h) {
        free(h);
        h = get_env("HOME");
    }
    if (h && !*h) {
        free(h);
        h = NULL;
    }
    return h;
}
#else
static char *home_dir(void)
{
    char *h = get_env("HOME");
    if (h && !*h) {
        free(h);
        h = NULL;
    }
    return h;
}
#endif

static int is_sep(char c)
{
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

static char *path_join(const char *dir, const char *name)
{
    Buf b = { 0 };
    buf_adds(&b, dir);
    if (b.len > 0 && !is_sep(b.data[b.len - 1]))
        buf_addc(&b, PATH_SEP);
    buf_adds(&b, name);
    return buf_take(&b);
}

/* ZARN_HOME, or .zarn in the home. */
static char *zarn_home(void)
{
    char *z = get_env("ZARN_HOME");
    if (z && *z)
        return z;
    free(z);
    char *home = home_dir();
    if (!home)
        return NULL;
    char *d = path_join(home, ".zarn");
    free(home);
    return d;
}

/* ------------------------------------------------------------------------ */
/* Platform: files, directories, processes                                   */
/* ------------------------------------------------------------------------ */

#ifdef _WIN32
static FILE *open_for_reading(const char *path)
{
    wchar_t *w = to_wide(path);
    FILE *f = _wfopen(w, L"rb");
    free(w);
    return f;
}

/* Opens an existing file or directory for its attributes, following links. */
static HANDLE open_existing(const char *path)
{
    wchar_t *w = to_wide(path);
    HANDLE h = CreateFileW(w, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    free(w);
    return h;
}

static int is_directory(const char *path)
{
    HANDLE h = open_existing(path);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    int dir = GetFileInformationByHandle(h, &info) &&
              (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return dir;
}

/* The names in a directory, "." and ".." left out.  Returns 0 when the
 * directory cannot be read. */
static int list_dir(const char *path, NameList *out)
{
    char *pattern = path_join(path, "*");
    wchar_t *w = to_wide(pattern);
    free(pattern);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(w, &fd);
    free(w);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND && is_directory(path);
    do {
        if (wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0)
            names_add(out, to_utf8(fd.cFileName));
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return 1;
}

static int process_is_alive(long long pid)
{
    if (pid <= 0 || pid > 0xFFFFFFFFLL)
        return 0;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
    if (!h)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    int alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
}

static void sleep_ms(unsigned ms)
{
    Sleep(ms);
}

static double now_seconds(void)
{
    return (double)GetTickCount64() / 1000.0;
}
#else
static FILE *open_for_reading(const char *path)
{
    return fopen(path, "rb");
}

static int is_directory(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static int list_dir(const char *path, NameList *out)
{
    DIR *d = opendir(path);
    if (!d)
        return 0;
    struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names_add(out, xstrdup(e->d_name));
    }
    closedir(d);
    return 1;
}

static int process_is_alive(long long pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return 0;
    return kill((pid_t)pid, 0) == 0 || errno == EPERM;
}

static void sleep_ms(unsigned ms)
{
    struct timespec ts = { (time_t)(ms / 1000), (long)(ms % 1000) * 1000000L };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static double now_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}
#endif

/* Reads a whole file.  Returns 1 on success. */
static int read_file(const char *path, Buf *out)
{
    FILE *f = open_for_reading(path);
    if (!f)
        return 0;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        buf_add(out, chunk, n);
    int ok = !ferror(f);
    fclose(f);
    buf_reserve(out, 0); /* NUL-terminated even when empty */
    out->data[out->len] = '\0';
    return ok;
}

/* ------------------------------------------------------------------------ */
/* Platform: finding the installed copy and telling it from the running tool */
/* ------------------------------------------------------------------------ */

#ifdef _WIN32
/* Length of the root of a path: "C:\", "C:", "\", "\\server\share\",
 * "\\?\C:\" or nothing for a relative path. */
static size_t root_length(const char *p)
{
    if (is_sep(p[0]) && is_sep(p[1])) {
        size_t i = 2;
        if ((p[2] == '?' || p[2] == '.') && is_sep(p[3])) {
            i = 4;
            if (p[4] && p[5] == ':')
                return is_sep(p[6]) ? 7 : 6;
        }
        for (int pieces = 0; pieces < 2 && p[i]; pieces++) {
            while (p[i] && !is_sep(p[i]))
                i++;
            if (p[i])
                i++;
        }
        return i;
    }
    if (p[0] && p[1] == ':')
        return is_sep(p[2]) ? 3 : 2;
    return is_sep(p[0]) ? 1 : 0;
}

static int has_parent_piece(const char *p)
{
    for (size_t i = 0; p[i]; i++) {
        if ((i == 0 || is_sep(p[i - 1])) && p[i] == '.' && p[i + 1] == '.' &&
            (p[i + 2] == '\0' || is_sep(p[i + 2])))
            return 1;
    }
    return 0;
}

/* The final path of an existing file, links followed, without the "\\?\"
 * prefix; NULL when it cannot be opened. */
static char *final_path(const char *path)
{
    HANDLE h = open_existing(path);
    if (h == INVALID_HANDLE_VALUE)
        return NULL;
    char *result = NULL;
    DWORD size = GetFinalPathNameByHandleW(h, NULL, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size > 0) {
        wchar_t *w = xrealloc(NULL, (size + 1) * sizeof *w);
        DWORD got = GetFinalPathNameByHandleW(h, w, size + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (got > 0 && got <= size) {
            const wchar_t *s = w;
            if (wcsncmp(s, L"\\\\?\\UNC\\", 8) == 0) {
                s += 6;
                w[6] = L'\\';
            } else if (wcsncmp(s, L"\\\\?\\", 4) == 0) {
                s += 4;
            }
            result = to_utf8(s);
        }
        free(w);
    }
    CloseHandle(h);
    return result;
}

/* Windows would remove a ".." piece together with the piece before it
 * before looking at the disk; the file system (and a POSIX kernel) goes up
 * from where the links before it lead.  Resolve such pieces that way. */
static char *physical_path(const char *path)
{
    if (!has_parent_piece(path))
        return xstrdup(path);
    Buf cur = { 0 };
    size_t i = root_length(path);
    buf_add(&cur, path, i);
    while (path[i]) {
        size_t j = i;
        while (path[j] && !is_sep(path[j]))
            j++;
        size_t n = j - i;
        if (n == 2 && path[i] == '.' && path[i + 1] == '.') {
            char *real = cur.len > root_length(cur.data) ? final_path(cur.data) : NULL;
            if (real) {
                cur.len = 0;
                buf_adds(&cur, real);
                free(real);
            }
            size_t root = root_length(cur.data);
            size_t k = cur.len;
            while (k > root && is_sep(cur.data[k - 1]))
                k--;
            while (k > root && !is_sep(cur.data[k - 1]))
                k--;
            cur.len = k;
            buf_reserve(&cur, 0);
            cur.data[cur.len] = '\0';
        } else if (n > 0 && !(n == 1 && path[i] == '.')) {
            if (cur.len > 0 && !is_sep(cur.data[cur.len - 1]) && cur.data[cur.len - 1] != ':')
                buf_addc(&cur, '\\');
            buf_add(&cur, path + i, n);
        }
        i = j;
        while (is_sep(path[i]))
            i++;
    }
    return buf_take(&cur);
}

/* A copy is an existing file (links followed) that is not a directory. */
static int is_runnable_file(const char *path)
{
    HANDLE h = open_existing(path);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info;
    int ok = GetFileInformationByHandle(h, &info) &&
             !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return ok;
}

static char *running_executable_path(void)
{
    DWORD size = MAX_PATH;
    for (;;) {
        wchar_t *w = xrealloc(NULL, size * sizeof *w);
        DWORD got = GetModuleFileNameW(NULL, w, size);
        if (got == 0) {
            free(w);
            return NULL;
        }
        if (got < size) {
            char *p = to_utf8(w);
            free(w);
            return p;
        }
        free(w);
        size *= 2;
    }
}

static int same_file_info(const char *a, const char *b)
{
    HANDLE ha = open_existing(a);
    if (ha == INVALID_HANDLE_VALUE)
        return 0;
    HANDLE hb = open_existing(b);
    if (hb == INVALID_HANDLE_VALUE) {
        CloseHandle(ha);
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION ia, ib;
    int same = GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib) &&
               ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
               ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow &&
               ia.nFileSizeHigh == ib.nFileSizeHigh && ia.nFileSizeLow == ib.nFileSizeLow &&
               ia.ftLastWriteTime.dwLowDateTime == ib.ftLastWriteTime.dwLowDateTime &&
               ia.ftLastWriteTime.dwHighDateTime == ib.ftLastWriteTime.dwHighDateTime;
    CloseHandle(ha);
    CloseHandle(hb);
    return same;
}

/* Whether path is the file this process was started from, however either
 * is spelt (links, letter case, ".", ".."). */
static int is_running_executable(const char *path, const char *argv0)
{
    (void)argv0; /* the loader knows the module's path */
    char *self = running_executable_path();
    if (!self)
        return 0;
    int same = same_file_info(path, self);
    if (!same) {
        char *fa = final_path(path), *fb = final_path(self);
        if (fa && fb) {
            wchar_t *wa = to_wide(fa), *wb = to_wide(fb);
            same = CompareStringOrdinal(wa, -1, wb, -1, TRUE) == CSTR_EQUAL;
            free(wa);
            free(wb);
        }
        free(fa);
        free(fb);
    }
    free(self);
    return same;
}
#else
/* The kernel already takes ".." after the links before it. */
static char *physical_path(const char *path)
{
    return xstrdup(path);
}

/* A copy is a regular file (links followed) that this user may execute. */
static int is_runnable_file(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

/* The program file of argv[0] as a shell would have found it, or NULL. */
static char *locate_program(const char *argv0)
{
    if (!argv0 || !*argv0)
        return NULL;
    if (strchr(argv0, '/'))
        return xstrdup(argv0);
    const char *path = getenv("PATH");
    if (!path)
        return NULL;
    for (const char *p = path;;) {
        const char *end = strchr(p, ':');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        Buf dir = { 0 };
        if (n == 0)
            buf_addc(&dir, '.');
        else
            buf_add(&dir, p, n);
        char *candidate = path_join(dir.data, argv0);
        free(dir.data);
        if (is_runnable_file(candidate))
            return candidate;
        free(candidate);
        if (!end)
            return NULL;
        p = end + 1;
    }
}

/* Whether path is the file this process was started from, however either
 * is spelt: both name the same inode. */
static int is_running_executable(const char *path, const char *argv0)
{
    struct stat self, other;
    if (stat(path, &other) != 0)
        return 0;
    if (stat("/proc/self/exe", &self) != 0) {
        char *prog = locate_program(argv0);
        int ok = prog && stat(prog, &self) == 0;
        free(prog);
        if (!ok)
            return 0;
    }
    return self.st_dev == other.st_dev && self.st_ino == other.st_ino;
}
#endif

/* ------------------------------------------------------------------------ */
/* Platform: handing the command line over to the installed copy             */
/* ------------------------------------------------------------------------ */

#ifdef _WIN32
typedef struct {
    wchar_t *data;
    size_t len;
    size_t cap;
} WBuf;

static void wbuf_addc(WBuf *b, wchar_t c)
{
    if (b->len + 2 > b->cap) {
        b->cap = b->cap ? b->cap * 2 : 256;
        b->data = xrealloc(b->data, b->cap * sizeof *b->data);
    }
    b->data[b->len++] = c;
    b->data[b->len] = 0;
}

static void wbuf_repeat(WBuf *b, wchar_t c, size_t n)
{
    while (n--)
        wbuf_addc(b, c);
}

/* Appends one argument so that the C runtime's (and CommandLineToArgvW's)
 * splitting gives it back exactly: quoted when it is empty or holds blanks
 * or quotes, backslashes doubled where they precede a quote. */
static void append_quoted_arg(WBuf *b, const wchar_t *arg)
{
    if (*arg && !wcspbrk(arg, L" \t\n\v\"")) {
        for (const wchar_t *p = arg; *p; p++)
            wbuf_addc(b, *p);
        return;
    }
    wbuf_addc(b, L'"');
    for (const wchar_t *p = arg;; p++) {
        size_t slashes = 0;
        while (*p == L'\\') {
            slashes++;
            p++;
        }
        if (*p == 0) {
            wbuf_repeat(b, L'\\', slashes * 2);
            break;
        }
        if (*p == L'"') {
            wbuf_repeat(b, L'\\', slashes * 2 + 1);
        } else {
            wbuf_repeat(b, L'\\', slashes);
        }
        wbuf_addc(b, *p);
    }
    wbuf_addc(b, L'"');
}

static HANDLE inheritable_std_handle(DWORD which)
{
    HANDLE h = GetStdHandle(which);
    if (h && h != INVALID_HANDLE_VALUE)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
}

/* Runs the copy with argv[1..] and waits for it; returns its exit status,
 * or -1 when it could not be started. */
static int hand_over(const char *target, int argc, char **argv)
{
    fprintf(stderr, "HANDOFF: trampoline -> %s\n", target);
    fflush(stderr);
    fflush(stdout);

    wchar_t *app = to_wide(target);
    WBuf cmd = { 0 };
    append_quoted_arg(&cmd, app);
    for (int i = 1; i < argc; i++) {
        wchar_t *w = to_wide(argv[i]);
        wbuf_addc(&cmd, L' ');
        append_quoted_arg(&cmd, w);
        free(w);
    }

    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    memset(&pi, 0, sizeof pi);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inheritable_std_handle(STD_INPUT_HANDLE);
    si.hStdOutput = inheritable_std_handle(STD_OUTPUT_HANDLE);
    si.hStdError = inheritable_std_handle(STD_ERROR_HANDLE);

    /* The copy must not hand over again. */
    set_trampoline_guard(1);
    BOOL started = CreateProcessW(app, cmd.data, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
    DWORD err = GetLastError();
    free(app);
    free(cmd.data);
    if (!started) {
        set_trampoline_guard(0);
        fprintf(stderr, "quib: trampoline spawn failed: %s (error %lu)\n", target, (unsigned long)err);
        return -1;
    }
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return (int)code;
}
#else
/* Replaces this process by the copy, argv[1..] unchanged; returns -1 only
 * when that fails. */
static int hand_over(const char *target, int argc, char **argv)
{
    fprintf(stderr, "HANDOFF: trampoline -> %s\n", target);
    fflush(stderr);
    fflush(stdout);

    char **args = xrealloc(NULL, ((size_t)argc + 2) * sizeof *args);
    int n = 0;
    args[n++] = (char *)target;
    for (int i = 1; i < argc; i++)
        args[n++] = argv[i];
    args[n] = NULL;

    /* The copy must not hand over again. */
    set_trampoline_guard(1);
    execv(target, args);
    int err = errno;
    set_trampoline_guard(0);
    free(args);
    fprintf(stderr, "quib: trampoline exec failed: %s: %s\n", target, strerror(err));
    return -1;
}
#endif

/* ------------------------------------------------------------------------ */
/* The installed copy                                                        */
/* ------------------------------------------------------------------------ */

/* The install path of zarn@mokett in the host's manifest, or NULL: plugins
 * -> "zarn@mokett" -> [0] -> installPath, each of the expected type. */
static char *manifest_install_path(void)
{
    char *home = home_dir();
    if (!home)
        return NULL;
    char *claude = path_join(home, ".claude");
    char *plugins = path_join(claude, "plugins");
    char *manifest = path_join(plugins, "installed_plugins.json");
    free(home);
    free(claude);
    free(plugins);

    Buf text = { 0 };
    int read_ok = read_file(manifest, &text);
    free(manifest);
    char *result = NULL;
    JsonDoc doc;
    if (read_ok && json_parse(text.data, text.len, &doc)) {
        long list = json_member(&doc, json_member(&doc, 0, "plugins"), PLUGIN_KEY);
        if (list >= 0 && doc.nodes[list].type == J_ARRAY) {
            long path = json_member(&doc, doc.nodes[list].first_child, "installPath");
            if (path >= 0 && doc.nodes[path].type == J_STRING) {
                const JsonNode *n = &doc.nodes[path];
                const char *s = json_text(&doc, n->text_off);
                if (n->text_len > 0 && memchr(s, '\0', n->text_len) == NULL)
                    result = xstrdup(s);
            }
        }
        json_free(&doc);
    }
    free(text.data);
    return result;
}

/* The installed copy to hand over to, or NULL when none is pending: an
 * executable of the tool's name directly in the install directory that is
 * not the running executable itself. */
static char *pending_copy(const char *argv0)
{
    char *install = manifest_install_path();
    if (!install)
        return NULL;
    char *spelt = path_join(install, TOOL_NAME);
    char *copy = physical_path(spelt);
    free(install);
    free(spelt);
    if (is_runnable_file(copy) && !is_running_executable(copy, argv0))
        return copy;
    free(copy);
    return NULL;
}

/* ------------------------------------------------------------------------ */
/* Listener registrations                                                    */
/* ------------------------------------------------------------------------ */

/* The directory of all registrations, or NULL without a home. */
static char *quibery_dir(void)
{
    char *z = zarn_home();
    if (!z)
        return NULL;
    char *q = path_join(z, "quibery");
    free(z);
    return q;
}

/* Reads "pid" from a registration's info.json.  Returns 1 when it holds a
 * whole number. */
static int registration_pid(const char *reg_dir, long long *pid)
{
    char *info = path_join(reg_dir, "info.json");
    Buf text = { 0 };
    int ok = read_file(info, &text);
    free(info);
    JsonDoc doc;
    int found = 0;
    if (ok && json_parse(text.data, text.len, &doc)) {
        long m = json_member(&doc, 0, "pid");
        if (m >= 0 && doc.nodes[m].type == J_NUMBER) {
            const char *s = json_text(&doc, doc.nodes[m].text_off);
            char *end;
            double v = strtod(s, &end);
            if (*end == '\0' && v >= 1 && v <= 9e15 && v == (double)(long long)v) {
                *pid = (long long)v;
                found = 1;
            }
        }
        json_free(&doc);
    }
    free(text.data);
    return found;
}

/* Whether the listener in reg_dir was registered by a running process. */
static int registration_is_live(const char *reg_dir, long long *pid)
{
    return is_directory(reg_dir) && registration_pid(reg_dir, pid) && process_is_alive(*pid);
}

/* An id is one name, never a path. */
static int valid_id(const char *id)
{
    if (!*id || strcmp(id, ".") == 0 || strcmp(id, "..") == 0)
        return 0;
    for (const char *p = id; *p; p++) {
        if (*p == '/' || *p == '\\' || (unsigned char)*p < 0x20)
            return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------------ */
/* Commands                                                                  */
/* ------------------------------------------------------------------------ */

static void print_help(FILE *to)
{
    fputs(BANNER "\n"
          "\n"
          "usage:\n"
          "  quib list [--all]          list the online listeners (--all: offline too)\n"
          "  quib whoami                show the user and the quib home\n"
          "  quib poll ID listen [--once] [--psyche] [--pulse-interval SECONDS]\n"
          "                             wait for messages to listener ID; a pulse\n"
          "                             (PULSE_TRIGGER) comes every interval\n"
          "  quib --help                this text\n"
          "\n"
          "A newer quib installed as the zarn@mokett plugin runs in this one's place.\n"
          "ZARN_TRAMPOLINE_GUARD=1 keeps the command here.\n",
          to);
}

static int cmd_list(int argc, char **argv)
{
    int all = 0;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--all") == 0) {
            all = 1;
        } else {
            fprintf(stderr, "quib list: unknown option %s\n", argv[i]);
            return EXIT_USAGE;
        }
    }

    char *qdir = quibery_dir();
    NameList ids = { 0 };
    if (qdir)
        list_dir(qdir, &ids);
    if (ids.count > 1)
        qsort(ids.items, ids.count, sizeof *ids.items, compare_names);

    size_t online = 0, shown = 0;
    for (size_t i = 0; i < ids.count; i++) {
        char *reg = path_join(qdir, ids.items[i]);
        long long pid = 0;
        if (is_directory(reg)) {
            if (registration_is_live(reg, &pid)) {
                printf("%s\tonline\tpid %lld\n", ids.items[i], pid);
                online++;
                shown++;
            } else if (all) {
                printf("%s\toffline\n", ids.items[i]);
                shown++;
            }
        }
        free(reg);
    }
    fflush(stdout);
    if (!all && online == 0)
        fputs("No online listeners. Pass --all to include offline.\n", stderr);
    else if (all && shown == 0)
        fputs("No listeners.\n", stderr);
    names_free(&ids);
    free(qdir);
    return 0;
}

static int cmd_whoami(void)
{
    char *user = get_env("USER");
    if (!user || !*user) {
        free(user);
        user = get_env("USERNAME");
    }
    char *z = zarn_home();
    printf("user: %s\nquib home: %s\n", user && *user ? user : "(unknown)", z ? z : "(none)");
    free(user);
    free(z);
    return 0;
}

/* Counts the messages waiting in an inbox; with names set, lists them. */
static size_t inbox_messages(const char *inbox, NameList *names)
{
    NameList found = { 0 };
    list_dir(inbox, &found);
    size_t n = found.count;
    if (names) {
        if (found.count > 1)
            qsort(found.items, found.count, sizeof *found.items, compare_names);
        *names = found;
    } else {
        names_free(&found);
    }
    return n;
}

/* Waits for listener `id`'s messages.  A message waiting ends a --once wait
 * at once, reported on standard output and left in the inbox for the reader;
 * an interval without one gives a pulse.  Without --once this goes on. */
static int listen_loop(const char *id, int once, long interval)
{
    char *qdir = quibery_dir();
    char *reg = qdir ? path_join(qdir, id) : NULL;
    char *inbox = reg ? path_join(reg, "inbox") : NULL;
    size_t last_count = 0;
    int rc = 0;

    for (;;) {
        double deadline = now_seconds() + (double)interval;
        int reported = 0;
        for (;;) {
            NameList names = { 0 };
            size_t count = inbox ? inbox_messages(inbox, &names) : 0;
            if (count > 0 && count != last_count) {
                printf("MESSAGES:%s %lu waiting\n", id, (unsigned long)count);
                for (size_t i = 0; i < names.count; i++)
                    printf("  %s\n", names.items[i]);
                fflush(stdout);
                reported = 1;
            }
            last_count = count;
            names_free(&names);
            if (reported && once)
                goto done;
            double left = deadline - now_seconds();
            if (left <= 0)
                break;
            sleep_ms(left > 0.25 ? 250u : (unsigned)(left * 1000.0) + 1u);
        }
        puts("PULSE_TRIGGER");
        fflush(stdout);
        if (once)
            break;
    }
done:
    free(inbox);
    free(reg);
    free(qdir);
    return rc;
}

/* quib poll ID listen [--once] [--psyche] [--pulse-interval N] */
static int cmd_poll(int argc, char **argv, const char *pending)
{
    if (argc < 4 || strcmp(argv[3], "listen") != 0) {
        fputs("usage: quib poll ID listen [--once] [--psyche] [--pulse-interval SECONDS]\n", stderr);
        return EXIT_USAGE;
    }
    const char *id = argv[2];
    if (!valid_id(id)) {
        fprintf(stderr, "quib poll: not a listener id: %s\n", id);
        return EXIT_USAGE;
    }
    int once = 0, psyche = 0;
    long interval = 30;
    for (int i = 4; i < argc; i++) {
        const char *value = NULL;
        if (strcmp(argv[i], "--once") == 0) {
            once = 1;
            continue;
        }
        if (strcmp(argv[i], "--psyche") == 0) {
            psyche = 1;
            continue;
        }
        if (strcmp(argv[i], "--pulse-interval") == 0 && i + 1 < argc)
            value = argv[++i];
        else if (strncmp(argv[i], "--pulse-interval=", 17) == 0)
            value = argv[i] + 17;
        if (!value) {
            fprintf(stderr, "quib poll: unknown option %s\n", argv[i]);
            return EXIT_USAGE;
        }
        char *end;
        interval = strtol(value, &end, 10);
        if (*value == '\0' || *end != '\0' || interval < 1 || interval > 86400) {
            fprintf(stderr, "quib poll: the pulse interval must be 1 to 86400 seconds: %s\n", value);
            return EXIT_USAGE;
        }
    }

    /* A newer copy is installed but the guard kept the command here: the
     * process that started this poll restarts it with the copy. */
    if (pending && env_is_one("QUIB_HANDOFF_CHILD")) {
        fprintf(stderr, "HANDOFF_BUBBLE:%s\n", id);
        return EXIT_HANDOFF_BUBBLE;
    }
    if (pending && psyche && env_is_one("QUIB_UNDER_WRAPPER")) {
        fprintf(stderr, "HANDOFF_DEFER:%s\n", id);
        return EXIT_HANDOFF_DEFER;
    }

    /* A handoff child takes over its parent's listener, so the parent's
     * registration is no duplicate. */
    if (!env_is_one("QUIB_HANDOFF_CHILD")) {
        char *qdir = quibery_dir();
        if (qdir) {
            char *reg = path_join(qdir, id);
            long long pid = 0;
            int live = registration_is_live(reg, &pid);
            free(reg);
            free(qdir);
            if (live) {
                fprintf(stderr, "DUPLICATE: listener %s is already running (pid %lld)\n", id, pid);
                return EXIT_DUPLICATE;
            }
        }
    }
    return listen_loop(id, once, interval);
}

static int run_command(int argc, char **argv, const char *pending)
{
    if (argc < 2) {
        print_help(stderr);
        return EXIT_USAGE;
    }
    const char *cmd = argv[1];
    if (strcmp(cmd, "--help") == 0 || strcmp(cmd, "-h") == 0 || strcmp(cmd, "help") == 0) {
        print_help(stdout);
        return 0;
    }
    if (strcmp(cmd, "list") == 0)
        return cmd_list(argc, argv);
    if (strcmp(cmd, "whoami") == 0)
        return cmd_whoami();
    if (strcmp(cmd, "poll") == 0)
        return cmd_poll(argc, argv, pending);
    fprintf(stderr, "quib: unknown command %s (see quib --help)\n", cmd);
    return EXIT_USAGE;
}

static int quib_main(int argc, char **argv)
{
    char *copy = pending_copy(argc > 0 ? argv[0] : NULL);
    if (copy && !env_is_one("ZARN_TRAMPOLINE_GUARD")) {
        int rc = hand_over(copy, argc, argv);
        if (rc >= 0) {
            free(copy);
            return rc;
        }
        /* The copy could not be started: run the command here. */
    }
    int rc = run_command(argc, argv, copy);
    free(copy);
    fflush(stdout);
    return rc;
}

#ifdef _WIN32
int wmain(int argc, wchar_t **wargv)
{
    char **argv = xrealloc(NULL, ((size_t)argc + 1) * sizeof *argv);
    for (int i = 0; i < argc; i++)
        argv[i] = to_utf8(wargv[i]);
    argv[argc] = NULL;
    int rc = quib_main(argc, argv);
    for (int i = 0; i < argc; i++)
        free(argv[i]);
    free(argv);
    return rc;
}
#else
int main(int argc, char **argv)
{
    return quib_main(argc, argv);
}
#endif
