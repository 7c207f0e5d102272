-- The content build of the main-city scripts; the 1.1 update changes it.
return "1.0"
