if(ZN417_SANITIZE)
  add_compile_options(-fsanitize=${ZN417_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZN417_SANITIZE})
endif()
