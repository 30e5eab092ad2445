// Linked with every object of one layer and only the layers below it: the build fails here
// when a layer calls upward.
int main() { return 0; }
