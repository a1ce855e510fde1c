/* The window module's bytes, carried inside the executable (the launcher ships as one file).
   They are only read when the window is shown. */
    .section .rodata.vel_window_image, "a", @progbits
    .balign 64
    .globl vel_window_image
    .type vel_window_image, @object
vel_window_image:
    .incbin VEL_WINDOW_MODULE_FILE
    .globl vel_window_image_end
    .type vel_window_image_end, @object
vel_window_image_end:
    .size vel_window_image, vel_window_image_end - vel_window_image

    .section .note.GNU-stack, "", @progbits
