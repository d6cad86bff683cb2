# Prints the size of a shipped image and of its debug information: cmake -DIMAGE=<file> -P ReportImageSize.cmake
file(SIZE ${IMAGE} image_bytes)
file(SIZE ${IMAGE}.debug debug_bytes)
math(EXPR image_kib "(${image_bytes} + 1023) / 1024")
math(EXPR debug_kib "(${debug_bytes} + 1023) / 1024")
get_filename_component(name ${IMAGE} NAME)
message(STATUS "${name}: ${image_kib} KiB shipped, ${debug_kib} KiB of debug information in ${name}.debug")
