/* The start-up floor: a program that does nothing, linked statically. */
int main(void) { return 0; }
