// The folder's errors: each volume result as the errno a program expects.
#pragma once

/// The -errno a volume result stands for: 0 for VOL_OK, -EIO for a result
/// the table does not name.
int mount_errno(int vol_result);
