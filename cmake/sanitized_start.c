/* Linked into every program of the sanitized build (see tvx_finish_build).
 *
 * When a program ends, the leak checker reads all of its writable globals for pointers, the
 * address checker's own among them: some ten megabytes of tables that most programs never
 * write. The kernel maps each untouched page of them on its own fault, some 2,600 of them, which
 * cost a short-lived sanitized program about a fifth of its life. Asking for the whole range in
 * one call at start maps the same (shared, zero-filled) pages for a fraction of that. A kernel
 * without the call refuses it and the program goes on as before. */
#define _GNU_SOURCE
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

static int populate_writable_segments(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  (void)data;
  const long page_size = sysconf(_SC_PAGESIZE);
  const uintptr_t page = page_size > 0 ? (uintptr_t)page_size : 4096;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_LOAD || !(segment->p_flags & PF_W) || segment->p_memsz == 0) continue;
    const uintptr_t begin = (info->dlpi_addr + segment->p_vaddr) & ~(page - 1);
    const uintptr_t end = (info->dlpi_addr + segment->p_vaddr + segment->p_memsz + page - 1) & ~(page - 1);
    (void)madvise((void *)begin, end - begin, MADV_POPULATE_READ);
  }
  return 1; /* the program itself comes first; the libraries' globals are small */
}

__attribute__((constructor)) static void populate_globals(void) {
  dl_iterate_phdr(populate_writable_segments, NULL);
}
