// The scan's floor: what any scan of a WAV tree must do, and nothing more.
// openat + getdents64 over the tree; for each "*.wav" (any case): openat, fstat, pread 16 KiB,
// close. Folders are shared out to THREADS workers. Links are not followed.
// Prints the number of WAVs and the bytes read, so the work cannot be skipped. Waiting folders
// are held open, so the limit on open files is raised first; a folder that still cannot be
// opened is counted and makes the run fail rather than look faster than it is.
//
// usage: walker [-t THREADS] ROOT
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

struct linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// A stack of open folder descriptors waiting to be listed.
static int* pending;
static size_t npending, cap;
static int busy;  // workers listing a folder now
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
static uint64_t total_wavs, total_bytes, unopened;

static void push(int fd) {
    pthread_mutex_lock(&mu);
    if (npending == cap) {
        cap = cap ? cap * 2 : 1024;
        pending = realloc(pending, cap * sizeof *pending);
        if (!pending) abort();
    }
    pending[npending++] = fd;
    pthread_cond_signal(&cv);
    pthread_mutex_unlock(&mu);
}

static int is_wav(const char* name) {
    size_t n = strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".wav") == 0;
}

static void list(int dir, char* buf, size_t size, char* head, uint64_t* wavs, uint64_t* bytes) {
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buf, size);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            struct linux_dirent64* d = (struct linux_dirent64*)(buf + off);
            off += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) continue;
            unsigned char type = d->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    push(sub);
                } else {
                    pthread_mutex_lock(&mu);
                    ++unopened;
                    pthread_mutex_unlock(&mu);
                }
            } else if (type == DT_REG && is_wav(name)) {
                int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                struct stat st;
                if (fstat(fd, &st) == 0) {
                    ssize_t r = pread(fd, head, 16384, 0);
                    if (r > 0) *bytes += (uint64_t)r;
                    ++*wavs;
                }
                close(fd);
            }
        }
    }
}

static void* worker(void* arg) {
    (void)arg;
    size_t size = 1 << 16;
    char* buf = malloc(size);
    char* head = malloc(16384);
    uint64_t wavs = 0, bytes = 0;
    for (;;) {
        pthread_mutex_lock(&mu);
        while (npending == 0 && busy > 0) pthread_cond_wait(&cv, &mu);
        if (npending == 0) {  // nothing left and nobody can add more
            pthread_cond_broadcast(&cv);
            pthread_mutex_unlock(&mu);
            break;
        }
        int dir = pending[--npending];
        ++busy;
        pthread_mutex_unlock(&mu);
        list(dir, buf, size, head, &wavs, &bytes);
        close(dir);
        pthread_mutex_lock(&mu);
        --busy;
        if (busy == 0 && npending == 0) pthread_cond_broadcast(&cv);
        pthread_mutex_unlock(&mu);
    }
    pthread_mutex_lock(&mu);
    total_wavs += wavs;
    total_bytes += bytes;
    pthread_mutex_unlock(&mu);
    free(buf);
    free(head);
    return NULL;
}

int main(int argc, char** argv) {
    int threads = 4;
    int opt;
    while ((opt = getopt(argc, argv, "t:")) != -1) {
        if (opt == 't') threads = atoi(optarg);
        else return 2;
    }
    if (optind + 1 != argc || threads < 1 || threads > 256) {
        fprintf(stderr, "usage: walker [-t THREADS] ROOT\n");
        return 2;
    }
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    int root = open(argv[optind], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        fprintf(stderr, "walker: %s: %s\n", argv[optind], strerror(errno));
        return 1;
    }
    push(root);
    pthread_t* t = calloc((size_t)threads, sizeof *t);
    int started = 1;
    while (started < threads && pthread_create(&t[started], NULL, worker, NULL) == 0) ++started;
    worker(NULL);
    for (int i = 1; i < started; ++i) pthread_join(t[i], NULL);
    printf("%llu wavs, %llu bytes read\n", (unsigned long long)total_wavs, (unsigned long long)total_bytes);
    free(t);
    free(pending);
    if (unopened) {
        fprintf(stderr, "walker: %llu folders could not be opened\n", (unsigned long long)unopened);
        return 1;
    }
    return 0;
}
