-- The content build of the main-city scripts, as the 1.1 update ships it.
return "1.1"
