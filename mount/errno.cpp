/*
 * Turns a volume result into a negative errno by a linear search of a constant table, which holds
 * its errors positive and negates them on return: VOL_ERR_NOT_FOUND, stored with ENOENT, comes
 * back as -ENOENT.
 */
#include "mount/errno.h"

#include <cerrno>

#include "volume/layout.h"

namespace {

struct ResultErrno {
  int result;
  int error;
};

constexpr ResultErrno RESULT_ERRNO[] = {
    {VOL_OK, 0},
    {VOL_ERR_IO, EIO},
    {VOL_ERR_NOT_VOLUME, EIO},
    {VOL_ERR_CORRUPT, EIO},
    {VOL_ERR_NOT_FOUND, ENOENT},
    {VOL_ERR_EXISTS, EEXIST},
    {VOL_ERR_NO_SPACE, ENOSPC},
    {VOL_ERR_INVALID, EINVAL},
    {VOL_ERR_IS_DIR, EISDIR},
    {VOL_ERR_NOT_DIR, ENOTDIR},
    {VOL_ERR_NOT_EMPTY, ENOTEMPTY},
    {VOL_ERR_CHECKSUM, EIO},
    {VOL_ERR_CHANGED, EIO},
};

}  // namespace

int mount_errno(int vol_result) {
  for (const ResultErrno& r : RESULT_ERRNO) {
    if (r.result == vol_result) return -r.error;
  }
  return -EIO;
}
