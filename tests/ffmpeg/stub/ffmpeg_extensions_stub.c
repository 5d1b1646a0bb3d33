/* A stand-in for an FFmpeg utility library with the extension entry points:
 * it exports the six functions the installer looks for (all but
 * av_get_struct_descriptor when built with STUB_WITHOUT_STRUCT_DESCRIPTOR) and
 * a few controls through which the tests set its answers and read what it was
 * handed. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

typedef struct {
  int32_t min_align;
  void* (*alloc)(uint64_t size);
  void* (*realloc)(void* block, uint64_t size);
  void (*free)(void* block);
} stub_memory_manager;

static int32_t min_align = 16;
static int32_t install_answer = 0;
static int install_calls = 0;
static int default_calls = 0;
static stub_memory_manager installed;

static void* default_alloc(uint64_t size) {
  ++default_calls;
  return malloc(size ? size : 1);
}
static void* default_realloc(void* block, uint64_t size) {
  ++default_calls;
  return realloc(block, size ? size : 1);
}
static void default_free(void* block) {
  ++default_calls;
  free(block);
}

int32_t av_min_align(void) { return min_align; }

int32_t av_install_memory_manager(stub_memory_manager* manager) {
  ++install_calls;
  installed = *manager;
  return install_answer;
}

void av_default_memory_manager(stub_memory_manager* manager) {
  manager->min_align = 16;
  manager->alloc = default_alloc;
  manager->realloc = default_realloc;
  manager->free = default_free;
}

const void* av_get_struct_list(void) { return NULL; }
int32_t av_get_struct_size(const char* name) { return name ? 0 : -22; }
#ifndef STUB_WITHOUT_STRUCT_DESCRIPTOR
const void* av_get_struct_descriptor(const char* name) {
  (void)name;
  return NULL;
}
#endif

void stub_set_min_align(int32_t value) { min_align = value; }
void stub_set_install_answer(int32_t value) { install_answer = value; }
int stub_install_calls(void) { return install_calls; }
int stub_default_calls(void) { return default_calls; }
const stub_memory_manager* stub_installed(void) { return &installed; }
