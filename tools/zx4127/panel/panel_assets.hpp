// The page's own files, compiled into the tool from tools/zx4127/panel/web/ (so that a panel never
// serves anything from the file system but the chart library).
#pragma once

#include <vector>

namespace zxcli {

struct PanelAsset {
    const char* path;  // "/", "/panel.js", ...
    const char* contentType;
    const char* body;
};

const std::vector<PanelAsset>& PanelAssets();

}  // namespace zxcli
