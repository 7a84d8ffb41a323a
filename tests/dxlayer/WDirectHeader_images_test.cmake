# Resources of the image test: an "IMAGE" tree1 that must win over files on
# disk, and TGA/JPEG/BMP data read back through resource streams.
velmora_embed_resources(${target}
  TYPE IMAGE NAME tree1 FILE ${VELMORA_TESTDATA}/images/white.bmp
  TYPE IMAGE NAME photo FILE ${VELMORA_TESTDATA}/images/wal67ar_small.jpg
  TYPE IMAGE NAME alpha_run FILE ${VELMORA_FIXTURES}/tga/alpha_run.tga
  TYPE IMAGE NAME alpha_raw FILE ${VELMORA_FIXTURES}/tga/alpha_raw.tga
  TYPE IMAGE NAME opaque32 FILE ${VELMORA_FIXTURES}/tga/opaque32.tga
  TYPE IMAGE NAME truncated FILE ${VELMORA_FIXTURES}/tga/truncated.tga)
