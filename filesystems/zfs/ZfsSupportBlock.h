// The support command's block reader for ZFS addresses (volumes/SupportBlock.h).
#pragma once

void InstallZfsSupportBlock();
