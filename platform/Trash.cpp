/*
 * Moves a path to the trash with GIO's g_file_trash and turns a GError into a readable reason; the
 * GFile is released by the deleter on every return.
 */
#include "platform/Trash.h"

#include <gio/gio.h>

#include <memory>

namespace {

struct TUnref {
  void operator()(GFile* AFile) const { g_object_unref(AFile); }
};

}  // namespace

TTrashResult MoveToTrash(const std::string& APath) {
  TTrashResult result;
  std::unique_ptr<GFile, TUnref> file(g_file_new_for_path(APath.c_str()));
  GError* error = nullptr;
  if (g_file_trash(file.get(), nullptr, &error)) {
    result.Moved = true;
    return result;
  }
  // Only an unsupported-operation error gets its own wording.
  if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_SUPPORTED)
    result.Reason = "the file system of " + APath + " offers no trash";
  else
    result.Reason = error && error->message ? error->message : "the file could not be moved to the trash";
  if (error) g_error_free(error);
  return result;
}
