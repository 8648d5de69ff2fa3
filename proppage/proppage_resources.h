#pragma once
// Resource ids of the open-mode page, shared by its code and its resource script.

#define IDD_VXDUMPPROP 106
#define IDS_VXDUMPPROP_TITLE 1
#define IDC_OPEN_MODE_NEW 1000
#define IDC_OPEN_MODE_APPEND 1001
